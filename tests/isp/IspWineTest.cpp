// The Windows programmer (qorbin-isp.exe, scripts/build-windows) under Wine
// against the simulated instrument: the simulator's pty is linked as
// dosdevices/comN in a private Wine prefix, so the program opens it as COMn
// through the Win32 comm API.
//
// Where Wine differs from Windows: DTR and RTS calls fail on a pty (no case
// here drives them), a second open of a COM port succeeds, and a vanished
// pty shows as a failed write rather than a failed ClearCommError.
//
// The prefix is made once per run (the wine_prefix fixture) and its
// wineserver ended after the last case; every Wine command is bounded.

#include "TestPaths.h"
#include "IspTestUtil.h"

#include "Simulator.h"

#include "isp/NxpDownload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using isptest::IntelHex;
using isptest::ProgramRun;
using isptest::RunProgram;
using isptest::RandomImage;
using isptest::TempDir;

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// What the flash holds after the image was programmed: padded to words,
// the vector checksum filled in, the rest of the last 4 KiB block erased.
std::vector<uint8_t> Programmed(std::vector<uint8_t> image)
{
    image.resize((image.size() + 3) & ~size_t(3), 0xFF);
    NxpPatchVectorChecksum(image.data());
    image.resize((image.size() + 4095) & ~size_t(4095), 0xFF);
    return image;
}

// Runs a program with its standard streams redirected (Wine's helper
// processes keep the streams of the command that started them), bounded
// by timeout(1).
ProgramRun RunBounded(const TempDir& dir, std::vector<std::string> argv, int seconds)
{
    argv.insert(argv.begin(), {"timeout", "-k", "5", std::to_string(seconds)});
    return RunProgram(dir, std::move(argv));
}

// The Windows form of a path on this machine: Wine's Z: is the root.
std::string WindowsPath(const std::string& path)
{
    std::string result = "Z:" + path;
    std::replace(result.begin(), result.end(), '/', '\\');
    return result;
}

class IspUnderWine : public testing::Test {
protected:
    void SetUp() override
    {
        exe_ = QORBIN_WINDOWS_ISP;
        prefix_ = QORBIN_WINE_PREFIX;
        // No window: Wine needs no display for a console program.
        setenv("WINEPREFIX", prefix_.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        const bool required = Env("QORBIN_WINDOWS_STAGE") == "1";
        std::string missing;
        if (exe_.empty() || !std::filesystem::exists(exe_))
            missing = "no " + exe_ + " (scripts/build-windows)";
        else if (prefix_.empty() || !std::filesystem::exists(std::filesystem::path(prefix_) / "dosdevices"))
            missing = "no Wine prefix at '" + prefix_ + "'";
        if (!missing.empty()) {
            if (required) {
                FAIL() << missing;
            } else {
                GTEST_SKIP() << missing << "; the windows stage of scripts/test builds and makes both";
            }
        }
    }

    void TearDown() override
    {
        for (const auto& link : links_)
            std::filesystem::remove(link);
    }

    // A simulated instrument in its LPC2468 boot loader, linked as COMn.
    void start(int com, devsim::Faults faults = {})
    {
        devsim::Options o;
        o.startInBootLoader = true;
        o.bootDelayMs = 50;
        o.faults = faults;
        sim = std::make_unique<devsim::Simulator>(o);
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
        const std::string link = prefix_ + "/dosdevices/com" + std::to_string(com);
        std::filesystem::remove(link);
        ASSERT_FALSE(sim->linkAt(link).empty()) << link;
        links_.push_back(link);
    }

    ProgramRun wine(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"wine", exe_};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunBounded(dir, argv, 120);
    }

    std::string image(const std::vector<uint8_t>& data) { return dir.file("fw.hex", IntelHex(data)); }

    TempDir dir;
    std::unique_ptr<devsim::Simulator> sim;

private:
    std::string exe_, prefix_;
    std::vector<std::string> links_;
};

// The Windows program leaves the same flash as the Linux program, line by
// line and pipelined.
TEST_F(IspUnderWine, ProgramsTheFlashAsTheLinuxProgramDoes)
{
    const std::vector<uint8_t> data = RandomImage(30000, 29);
    const std::string hex = image(data);
    const std::vector<uint8_t> expected = Programmed(data);
    for (const bool pipeline : {false, true}) {
        SCOPED_TRACE(pipeline ? "-pipeline" : "line by line");
        std::vector<std::string> options = {"--expect-part", "2468", "-wipe", "-verify"};
        if (pipeline)
            options.push_back("-pipeline");

        start(5);
        std::vector<std::string> native = {TestProgramPath("qorbin-isp")};
        native.insert(native.end(), options.begin(), options.end());
        native.insert(native.end(), {hex, sim->slavePath(), "115200", "12000"});
        const ProgramRun onLinux = RunBounded(dir, native, 120);
        ASSERT_EQ(onLinux.status, 0) << onLinux.err;
        const std::vector<uint8_t> linuxFlash = sim->flash(devsim::Board::Digital);

        start(5);
        std::vector<std::string> args = options;
        args.insert(args.end(), {WindowsPath(hex), "COM5", "115200", "12000"});
        const ProgramRun onWindows = wine(args);
        ASSERT_EQ(onWindows.status, 0) << onWindows.out << onWindows.err;
        EXPECT_NE(onWindows.out.find("Download Finished and Verified correct"), std::string::npos) << onWindows.out;
        const std::vector<uint8_t> windowsFlash = sim->flash(devsim::Board::Digital);

        EXPECT_TRUE(windowsFlash == linuxFlash);
        ASSERT_GE(windowsFlash.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), windowsFlash.begin()));
        EXPECT_TRUE(sim->vectorsValid(devsim::Board::Digital));
    }
}

// The ways a run ends otherwise: exit status, the line that says why, and
// whether the flash changed.
TEST_F(IspUnderWine, EndsWithItsReason)
{
    devsim::Faults refuse;
    refuse.refuseChecksums = 2;
    devsim::Faults silent;
    silent.silent = true;
    devsim::Faults vanish;
    vanish.vanishAfterBytes = 8000;
    struct Case {
        const char* name;
        devsim::Faults faults;
        std::vector<std::string> options;
        int status;
        const char* stdoutText; // empty: not looked at
        const char* stderrText;
        bool flashChanges;
    } cases[] = {
        {"refused checksum, sent again", refuse, {"-wipe", "-verify"}, 0, "Download Finished and Verified correct", "",
         true},
        {"wrong part", {}, {"--expect-part", "2138", "-wipe"}, 1, "", "result -1: ", false},
        {"silent boot loader", silent, {"-wipe"}, 1, "", "result 4097: ", false},
        // Under Wine a closed pty fails the next write (error 21), not ClearCommError.
        {"vanishing port", vanish, {"-wipe"}, 2, "", "qorbin-isp: the port COM7 was lost (", true},
    };
    const std::vector<uint8_t> data = RandomImage(12000, 30);
    const std::string hex = WindowsPath(image(data));
    const std::vector<uint8_t> expected = Programmed(data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(7, c.faults);
        const std::vector<uint8_t> before = sim->flash(devsim::Board::Digital);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {hex, "COM7", "115200", "12000"});
        const ProgramRun r = wine(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.stdoutText), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.stderrText), std::string::npos) << r.err;
        const std::vector<uint8_t> after = sim->flash(devsim::Board::Digital);
        if (c.status != 0 && c.flashChanges) {
            EXPECT_TRUE(after != before); // cut off part-way
        } else if (c.flashChanges) {
            ASSERT_GE(after.size(), expected.size());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), after.begin()));
        } else {
            EXPECT_TRUE(after == before);
        }
    }
}

// What cannot be an image is refused before anything is erased, saying
// why: a raw image's size is read in 64 bits (4 GiB + 64 bytes is not 64
// bytes) and a folder is a folder, not "Permission denied".
TEST_F(IspUnderWine, WhatCannotBeAnImageIsRefusedBeforeAnythingIsErased)
{
    const std::string huge = dir.file("huge.bin", "");
    ASSERT_EQ(::truncate(huge.c_str(), off_t((uint64_t(1) << 32) + 64)), 0); // sparse
    const std::string folder = (dir.path() / "folder.hex").string();
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* stderrText;
    } cases[] = {
        {"4 GiB + 64 bytes", {"-bin", WindowsPath(huge)}, "4294967360 bytes is larger than the flash of any part"},
        {"a folder", {"-hex", WindowsPath(folder)}, "is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(7);
        const std::vector<uint8_t> before = sim->flash(devsim::Board::Digital);
        // Options first, then the image, the port, the baud rate and the crystal.
        std::vector<std::string> args{c.args[0], "-wipe", c.args[1], "COM7", "115200", "12000"};
        const ProgramRun r = wine(args);
        EXPECT_NE(r.status, 0) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.stderrText), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(sim->flash(devsim::Board::Digital) == before);
    }
}

// A COM number that leads nowhere: a message that names it, exit status 2.
TEST_F(IspUnderWine, UnmappedPortIsNamed)
{
    const std::string hex = WindowsPath(image(RandomImage(1000, 31)));
    const ProgramRun r = wine({"-wipe", hex, "COM9", "115200", "12000"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("qorbin-isp: COM9: no such port ("), std::string::npos) << r.err;
}

} // namespace
