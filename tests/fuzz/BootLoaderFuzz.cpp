// libFuzzer target: the simulator's ISP boot loader (its command parser, the
// UU-encoded writes with their checksums, reads, copy, compare and go) fed
// any bytes as the host's side of the line. The memory keeps its size and
// what the loader sends stays bounded.
#include "FuzzCheck.h"

#include "LpcBootLoader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t choice = data[0];
    size_t sent = 0;
    devsim::LpcBootLoader loader(choice & 1 ? devsim::LpcChip::Lpc2138 : devsim::LpcChip::Lpc2468,
                                 [&sent](std::string_view bytes) { sent += bytes.size(); });
    loader.refuseChecksums = (choice >> 1) & 3;
    loader.refuseCompare = choice & 8;
    loader.foreignLineAnswer = devsim::ForeignLineAnswer((choice >> 4) % 3);
    const size_t flashSize = loader.flash().size();
    uint32_t baud = 0;
    loader.onBaudRate = [&baud](uint32_t rate) { baud = rate; };
    for (size_t i = 1; i < size; ++i) {
        loader.feed(char(data[i]));
        if (data[i] == '\n')
            (void)loader.takeGo();
    }
    FUZZ_CHECK(loader.flash().size() == flashSize, "the flash changed its size");
    // A read answers in blocks, each waiting for the host's "OK": no input
    // of this size makes the loader send megabytes.
    FUZZ_CHECK(sent <= 64 * size + 4096, "%zu bytes sent for %zu bytes received", sent, size);
    (void)loader.vectorsValid();
    return 0;
}
