/*
 * Reduces names from outside to paths inside a folder and extracts zip archives with libzip.
 * Extraction goes over the entries twice: the first pass checks and collects the names, so one bad
 * name refuses the archive before a file is created. The second pass writes, using one index for
 * both the collected name and the entry. A failure there ends the loop and leaves the files
 * already extracted on disk.
 */
#include "Unpack.h"

#include <zip.h>

#include <filesystem>
#include <fstream>

namespace devsim {
namespace fs = std::filesystem;

std::string safeFileName(const std::string &name)
{
    std::string n = name;
    for (auto &c : n)
        if (c == '\\')
            c = '/';
    // Separators are uniform by now: "dir\fw.bin" gives "fw.bin", and a name ending in a separator
    // gives an empty string.
    const auto slash = n.find_last_of('/');
    if (slash != std::string::npos)
        n = n.substr(slash + 1);
    if (n == "." || n == "..")
        return {};
    return n;
}

namespace {
// Relative path below the destination, or empty when the name is unsafe.
std::string safeMemberPath(const std::string &name)
{
    std::string n = name;
    for (auto &c : n)
        if (c == '\\')
            c = '/';
    // The colon test catches "C:x", which a POSIX path would take for an ordinary relative name.
    if (n.empty() || n[0] == '/' || (n.size() > 1 && n[1] == ':'))
        return {};
    fs::path p(n);
    // Must run before normalising, which would fold "a/../b" into "b" and hide the "..". Whole
    // components are compared, so "a..b" passes.
    for (const auto &part : p)
        if (part == "..")
            return {};
    return p.lexically_normal().generic_string();
}
} // namespace

bool unpackArchive(const std::string &zipPath, const std::string &destDir,
                   std::vector<std::string> &written, std::string &error)
{
    written.clear();
    int err = 0;
    zip_t *za = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        error = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(za, 0);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *nm = zip_get_name(za, zip_uint64_t(i), 0);
        std::string rel = nm ? safeMemberPath(nm) : std::string();
        // "./" normalises to ".", the destination itself, and is refused too.
        if (rel.empty() || rel == ".") {
            error = std::string("unsafe member name ") + (nm ? nm : "?");
            zip_close(za);
            return false;
        }
        names.push_back(rel);
    }
    bool ok = true;
    for (zip_int64_t i = 0; i < count && ok; ++i) {
        const std::string &rel = names[size_t(i)];
        const fs::path target = fs::path(destDir) / rel;
        std::error_code ec;
        if (rel.back() == '/' || std::string(zip_get_name(za, zip_uint64_t(i), 0)).back() == '/') {
            fs::create_directories(target, ec);
            continue;
        }
        // ec is not checked here; without the folder, opening the target fails and the stream test
        // below reports it.
        fs::create_directories(target.parent_path(), ec);
        zip_file_t *zf = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (!zf) {
            error = std::string("cannot read ") + rel + ": " + zip_strerror(za);
            ok = false;
            break;
        }
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        char buf[16384];
        zip_int64_t n;
        while ((n = zip_fread(zf, buf, sizeof buf)) > 0)
            out.write(buf, std::streamsize(n));
        if (n < 0) {
            error = std::string("cannot read ") + rel + ": " + zip_file_strerror(zf);
            ok = false;
        }
        zip_fclose(zf);
        if (!out) {
            error = "cannot write " + rel;
            ok = false;
        }
        if (ok)
            written.push_back(rel);
    }
    zip_discard(za);
    return ok;
}

} // namespace devsim
