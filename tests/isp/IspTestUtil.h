#pragma once
// Small helpers shared by the programmer's tests.

#include "isp/IspContext.h"
#include "isp/IspHost.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace isptest {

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
