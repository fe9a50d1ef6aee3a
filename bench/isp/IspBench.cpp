// Helper for bench/isp/run.
//   isp-bench size <file.hex> <repeats>   times IspImageSize (the programmer's
//                                          reader) per call
//   isp-bench hexsize <file.hex> <repeats>
//                                          times packages::HexImageSize, what a
//                                          package's load sizes a HEX member by
// Both print the fastest, median and slowest call.
//   isp-bench program <programmer arguments...>
//                                          runs IspMain, counts the bytes
//                                          both ways and times the run
//   isp-bench read <file> <programmer arguments without image...>
//                                          reads the flash out to file and
//                                          times it the same way

#include "isp/IspHost.h"
#include "isp/IspImage.h"
#include "isp/IspProgrammer.h"
#include "packages/ItemSize.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// Calls size() repeats times and prints the size and each call's spread.
int TimeCalls(int repeats, const std::function<long long()> &size)
{
    std::vector<double> seconds;
    long long bytes = 0;
    for (int i = 0; i < std::max(repeats, 1); ++i) {
        const auto start = Clock::now();
        bytes = size();
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("size %lld seconds %.6f min %.6f max %.6f\n", bytes, seconds[seconds.size() / 2], seconds.front(),
                seconds.back());
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc >= 4 && std::strcmp(argv[1], "size") == 0)
        return TimeCalls(std::atoi(argv[3]), [&] { return (long long)IspImageSize(argv[2]); });
    if (argc >= 4 && std::strcmp(argv[1], "hexsize") == 0) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        try {
            return TimeCalls(std::atoi(argv[3]), [&] { return (long long)packages::HexImageSize(path); });
        } catch (const packages::ImageSizeError &e) {
            std::fprintf(stderr, "%s\n", e.Reason().toLocal8Bit().constData());
            return 1;
        }
    }
    const bool readOut = argc >= 4 && std::strcmp(argv[1], "read") == 0;
    if (readOut || (argc >= 3 && std::strcmp(argv[1], "program") == 0)) {
        unsigned long long sent = 0, received = 0;
        IspHost host;
        host.trace = [&](int level, const uint8_t*, size_t length, const std::string&) {
            if (level == 4)
                sent += length;
            else if (level == 5)
                received += length;
        };
        std::vector<const char*> args(argv + 1, argv + argc); // "program" plays argument 0
        if (readOut) {
            // The file takes the image's place.
            args.erase(args.begin() + 1);
            args.insert(args.end() - 3, argv[2]);
        }
        auto start = Clock::now();
        int result = readOut ? IspReadMain(int(args.size()), args.data(), host) : IspMain(int(args.size()), args.data(), host);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("result %d sent %llu received %llu seconds %.3f\n", result, sent, received, seconds);
        return result == 0 ? 0 : 1;
    }
    std::fputs(
        "usage: isp-bench size|hexsize <file.hex> <repeats> | program <arguments...> | read <file> <arguments...>\n",
        stderr);
    return 2;
}
