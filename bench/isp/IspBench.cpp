// Helper for bench/isp/run.
//   isp-bench size <file.hex> <repeats>   times IspImageSize
//   isp-bench program <programmer arguments...>
//                                          runs IspMain, counts the bytes
//                                          both ways and times the run
//   isp-bench read <file> <programmer arguments without image...>
//                                          reads the flash out to file and
//                                          times it the same way

#include "isp/IspHost.h"
#include "isp/IspImage.h"
#include "isp/IspProgrammer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char* argv[])
{
    using Clock = std::chrono::steady_clock;
    if (argc >= 4 && std::strcmp(argv[1], "size") == 0) {
        int repeats = std::atoi(argv[3]);
        uint32_t size = 0;
        auto start = Clock::now();
        for (int i = 0; i < repeats; ++i)
            size = IspImageSize(argv[2]);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("size %u seconds %.6f\n", size, seconds / repeats);
        return 0;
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
    std::fputs("usage: isp-bench size <file.hex> <repeats> | program <arguments...> | read <file> <arguments...>\n",
               stderr);
    return 2;
}
