#pragma once
// Small helpers shared by the programmer's tests.

#include "isp/IspContext.h"
#include "isp/IspHost.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace isptest {

// An Intel HEX file of data at address: an extended linear address record
// wherever the upper 16 bits change (and before the first line, unless
// bareLowSegment and the data starts below 64 KiB, as many tools write it),
// lines of at most recordBytes that never cross a 64 KiB boundary.
inline std::string IntelHex(const std::vector<uint8_t>& data, uint32_t address = 0, size_t recordBytes = 32,
                            bool bareLowSegment = false)
{
    std::string out;
    char line[600];
    uint32_t high = bareLowSegment && (address >> 16) == 0 ? 0 : 0xFFFFFFFF;
    for (size_t i = 0; i < data.size();) {
        const uint32_t a = address + uint32_t(i);
        if ((a >> 16) != high) {
            high = a >> 16;
            std::snprintf(line, sizeof line, ":02000004%04X%02X\n", unsigned(high),
                          unsigned(uint8_t(-(6 + (high >> 8) + high))));
            out += line;
        }
        const size_t n = std::min<size_t>({recordBytes, data.size() - i, 0x10000 - (a & 0xFFFF)});
        int len = std::snprintf(line, sizeof line, ":%02X%04X00", unsigned(n), unsigned(a & 0xFFFF));
        uint8_t sum = uint8_t(n + (a >> 8) + a);
        for (size_t k = 0; k < n; ++k) {
            len += std::snprintf(line + len, sizeof line - len, "%02X", data[i + k]);
            sum += data[i + k];
        }
        std::snprintf(line + len, sizeof line - len, "%02X\n", unsigned(uint8_t(-sum)));
        out += line;
        i += n;
    }
    return out + ":00000001FF\n";
}

// The same bytes for the same seed, on every run.
inline std::vector<uint8_t> RandomImage(size_t size, unsigned seed = 1)
{
    std::mt19937 rnd(seed);
    std::vector<uint8_t> data(size);
    for (auto& b : data)
        b = uint8_t(rnd());
    return data;
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qorbin-isp-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        path_ = ::mkdtemp(buffer.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::filesystem::path path() const { return path_; }
    std::string file(const std::string& name, const std::string& content) const
    {
        std::string p = (path_ / name).string();
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    std::filesystem::path path_;
};

struct ProgramRun {
    int status = -1; // exit status; -1 when it did not exit by itself
    std::string out, err;
};

// Runs argv (argv[0] a path, or a name looked up in PATH) with standard
// input from /dev/null and its output collected in dir's out.txt and
// err.txt, and waits for it.
inline ProgramRun RunProgram(const TempDir& dir, std::vector<std::string> argv)
{
    const std::string outPath = (dir.path() / "out.txt").string(), errPath = (dir.path() / "err.txt").string();
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    ProgramRun r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto read = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    r.out = read(outPath);
    r.err = read(errPath);
    return r;
}

// Collects the reports of a run: attach() it to the run's record.
struct ReportLog {
    void attach(IspContext& context) { attach(context.host); }
    void attach(IspHost& host)
    {
        host.report = [this](int level, const std::string& text) {
            all += text;
            if (level <= 2)
                shown += text;
            if (level == 1)
                errors += text;
        };
    }
    std::string all;    // every level
    std::string shown;  // levels 1 and 2
    std::string errors; // level 1
};

} // namespace isptest
