// Interposes the C library's file system calls (see WriteGuard.h). Qt and
// libzip call these symbols; the program's own definitions win over the C
// library's, and forward to it once the path is checked. fopen is left
// alone: Qt's files do not use it, and libFuzzer writes the input of a
// finding with it, also when the finding happened while the guard was armed.
#undef _FORTIFY_SOURCE
#include "WriteGuard.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> armed{false};
std::string rootFolder;

template <typename F>
F realFunction(const char *name)
{
    void *f = dlsym(RTLD_NEXT, name);
    if (!f) {
        std::fprintf(stderr, "write guard: no %s in the C library\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

// The folder that dirfd names, for the *at calls.
std::string folderOf(int dirfd)
{
    if (dirfd == AT_FDCWD) {
        char cwd[PATH_MAX];
        return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("/");
    }
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string("/unknown-folder");
}

// The path with its folder resolved (symbolic links, "." and ".."); the
// last step is kept as it is unless it is "." or "..".
std::string resolved(int dirfd, const std::string &path)
{
    std::string full = !path.empty() && path[0] == '/' ? path : folderOf(dirfd) + "/" + path;
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    const size_t slash = full.rfind('/');
    const std::string folder = slash == 0 ? "/" : full.substr(0, slash);
    const std::string last = full.substr(slash + 1);
    char real[PATH_MAX];
    if (last == "." || last == "..")
        return realpath(full.c_str(), real) ? std::string(real) : full;
    if (!realpath(folder.c_str(), real))
        return full; // no such folder: the call fails on its own
    return (std::strcmp(real, "/") == 0 ? std::string() : std::string(real)) + "/" + last;
}

bool inside(const std::string &path, bool rootItself)
{
    if (rootItself && path == rootFolder)
        return true;
    return path.size() > rootFolder.size() && path.compare(0, rootFolder.size(), rootFolder) == 0
        && path[rootFolder.size()] == '/';
}

// rootItself: the call may name the root folder (an unnamed file made in it).
void check(const char *call, int dirfd, const char *path, bool followLink, bool rootItself = false)
{
    if (!armed.load() || !path)
        return;
    std::string where = resolved(dirfd, path);
    // Opening a link writes where it points, also when that does not exist yet.
    for (int hops = 0; followLink && hops < 40; ++hops) {
        struct stat st;
        if (lstat(where.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        char target[PATH_MAX];
        const ssize_t n = readlink(where.c_str(), target, sizeof target - 1);
        if (n <= 0)
            break;
        const std::string folder = where.substr(0, where.rfind('/'));
        const std::string t(target, size_t(n));
        where = resolved(AT_FDCWD, t[0] == '/' ? t : folder + "/" + t);
    }
    if (!inside(where, rootItself)) {
        armed = false; // the fuzzer writes the input out next
        std::fprintf(stderr, "write guard: %s(\"%s\") reaches %s, outside %s\n", call, path, where.c_str(),
                     rootFolder.c_str());
        std::abort();
    }
}

bool writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0; }

} // namespace

namespace fuzz {

void ArmWriteGuard(const std::string &root)
{
    char real[PATH_MAX];
    rootFolder = realpath(root.c_str(), real) ? std::string(real) : root;
    armed = true;
}

void DisarmWriteGuard() { armed = false; }

} // namespace fuzz

extern "C" {

int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    if (writes(flags))
        check("open", AT_FDCWD, path, true, (flags & O_TMPFILE) == O_TMPFILE);
    static const auto real = realFunction<int (*)(const char *, int, ...)>("open64");
    return real(path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    if (writes(flags))
        check("open", AT_FDCWD, path, true, (flags & O_TMPFILE) == O_TMPFILE);
    static const auto real = realFunction<int (*)(const char *, int, ...)>("open");
    return real(path, flags, mode);
}

int mkdir(const char *path, mode_t mode)
{
    check("mkdir", AT_FDCWD, path, false);
    static const auto real = realFunction<int (*)(const char *, mode_t)>("mkdir");
    return real(path, mode);
}

int rmdir(const char *path)
{
    check("rmdir", AT_FDCWD, path, false);
    static const auto real = realFunction<int (*)(const char *)>("rmdir");
    return real(path);
}

int unlink(const char *path)
{
    check("unlink", AT_FDCWD, path, false);
    static const auto real = realFunction<int (*)(const char *)>("unlink");
    return real(path);
}

int rename(const char *from, const char *to)
{
    check("rename", AT_FDCWD, from, false);
    check("rename", AT_FDCWD, to, false);
    static const auto real = realFunction<int (*)(const char *, const char *)>("rename");
    return real(from, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags)
{
    check("renameat2", fromDir, from, false);
    check("renameat2", toDir, to, false);
    static const auto real = realFunction<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    return real(fromDir, from, toDir, to, flags);
}

int link(const char *from, const char *to)
{
    check("link", AT_FDCWD, to, false);
    static const auto real = realFunction<int (*)(const char *, const char *)>("link");
    return real(from, to);
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    check("linkat", toDir, to, false);
    static const auto real = realFunction<int (*)(int, const char *, int, const char *, int)>("linkat");
    return real(fromDir, from, toDir, to, flags);
}

int symlink(const char *target, const char *path)
{
    check("symlink", AT_FDCWD, path, false);
    static const auto real = realFunction<int (*)(const char *, const char *)>("symlink");
    return real(target, path);
}

} // extern "C"
