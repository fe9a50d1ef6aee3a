// The sample image generator: Intel HEX that an independent reader
// (python3-intelhex) accepts, a valid vector checksum, and an image that
// boots on the simulated board once programmed.
#include "TestPaths.h"
#include "IspHost.h"
#include "Simulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace devsim;
using namespace devsim_test;
namespace fs = std::filesystem;

TEST(SampleImages, ValidHexThatBoots)
{
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("devsim-img-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string gen = "/usr/bin/python3 " + TestSourcePath("tools/samples/make_images.py");
    ASSERT_EQ(std::system((gen + " --board digital --size 6000 --seed 4 --out " + (dir / "d.hex").string()).c_str()), 0);
    // The independent reader turns it into a binary.
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"from intelhex import IntelHex; h=IntelHex('" + (dir / "d.hex").string() +
                           "'); assert h.minaddr()==0; h.tobinfile('" + (dir / "d.bin").string() + "')\"")
                              .c_str()),
              0);
    std::ifstream in(dir / "d.bin", std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    // The image starts at address 0, so offsets in the binary equal addresses. The size check also
    // guards the loop below, which reads the first 32 bytes.
    ASSERT_EQ(image.size(), 6000u);
    // Adds the eight vector words, low byte first, modulo 2^32: bytes 01 02 00 00 count as 0x0201.
    // The boot loader takes the image as valid user code only if the sum is 0.
    uint32_t sum = 0;
    for (int i = 0; i < 8; ++i)
        sum += uint32_t(image[i * 4]) | uint32_t(image[i * 4 + 1]) << 8 | uint32_t(image[i * 4 + 2]) << 16 |
               uint32_t(image[i * 4 + 3]) << 24;
    EXPECT_EQ(sum, 0u);

    Options o;
    o.startInBootLoader = true;
    o.bootDelayMs = 50;
    o.newVersion = "5.01";
    Simulator sim(o);
    ASSERT_TRUE(sim.start());
    PtyClient c(sim.slavePath());
    IspHost h(c);
    h.sync();
    h.program(image, lpcChipInfo(LpcChip::Lpc2468).sectorSizes);
    // Starts execution at address 0 in ARM state; 0 is the success code.
    EXPECT_EQ(h.command("G 0 A"), 0);
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    // The answer must be the version set in the options above, which shows that the firmware is
    // now running.
    EXPECT_EQ(c.ask("SYST:VERS?\r\n", 1), "5.01\r\n");
    fs::remove_all(dir);
}
