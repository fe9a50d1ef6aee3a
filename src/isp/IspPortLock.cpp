#include "isp/IspPortLock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <map>
#include <mutex>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where Qt looks, in its order: the first folder that can be read and
// written holds the lock files.
const char* const LockFolders[] = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                   "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock"};

std::string ReadFirstLine(const char* path)
{
    std::string text;
    if (std::FILE* f = std::fopen(path, "r")) {
        char line[256];
        if (std::fgets(line, sizeof line, f))
            text = line;
        std::fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string ProgramName(long pid)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%ld/exe", pid);
    char target[PATH_MAX];
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return {};
    target[n] = 0;
    const char* slash = std::strrchr(target, '/');
    return slash ? slash + 1 : target;
}

std::string Contents()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string machine = ReadFirstLine("/var/lib/dbus/machine-id");
    if (machine.empty())
        machine = ReadFirstLine("/etc/machine-id");
    return std::to_string(long(::getpid())) + "\n" + ProgramName(long(::getpid())) + "\n" + host + "\n" +
           machine + "\n" + ReadFirstLine("/proc/sys/kernel/random/boot_id") + "\n";
}

// The process a lock file names, and whether it still runs this program.
struct Owner {
    long pid = 0;
    std::string program;
    bool running = false;
};

Owner ReadOwner(int fd)
{
    char text[512] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    Owner owner;
    if (n <= 0)
        return owner;
    char* end = nullptr;
    owner.pid = std::strtol(text, &end, 10);
    if (end && *end == '\n') {
        const char* name = end + 1;
        const char* stop = std::strchr(name, '\n');
        owner.program.assign(name, stop ? size_t(stop - name) : std::strlen(name));
    }
    if (owner.pid > 0 && (::kill(pid_t(owner.pid), 0) == 0 || errno == EPERM)) {
        const std::string now = ProgramName(owner.pid);
        owner.running = now.empty() || owner.program.empty() || now == owner.program;
    }
    return owner;
}

std::string Describe(const std::string& path, const Owner& owner)
{
    std::string text = "lock file " + path;
    if (owner.pid > 0)
        text += ", process " + std::to_string(owner.pid) + (owner.program.empty() ? "" : " (" + owner.program + ")");
    return text;
}

} // namespace

std::string IspPortLock::LockFilePath(const std::string& portName)
{
    std::string name = portName;
    if (name.rfind("/dev/", 0) == 0)
        name.erase(0, 5);
    for (char& ch : name)
        if (ch == '/')
            ch = '_';
    for (const char* folder : LockFolders) {
        if (::access(folder, R_OK | W_OK) == 0)
            return std::string(folder) + "/LCK.." + name;
    }
    return {};
}

IspPortLock::~IspPortLock() { unlock(); }

bool IspPortLock::lock(const std::string& portName, std::string& holder)
{
    if (PortRunHold::heldElsewhere(portName, holder))
        return false; // another program's run has this port between its phases
    std::vector<std::string> names;
    if (!portName.empty() && portName[0] == '/') {
        names.push_back(portName);
    } else if (char* cwd = ::getcwd(nullptr, 0)) {
        names.push_back(std::string(cwd) + "/" + portName);
        std::free(cwd);
    }
    if (char* device = ::realpath(portName.c_str(), nullptr)) {
        names.push_back(device);
        std::free(device);
    }
    for (const std::string& name : names) {
        const std::string path = LockFilePath(name);
        if (path.empty())
            continue; // no lock folder to write: Qt could not lock either
        bool already = false;
        for (const Held& h : held_)
            already = already || h.path == path;
        if (!already && !lockOne(path, holder)) {
            unlock();
            return false;
        }
    }
    return true;
}

bool IspPortLock::lockOne(const std::string& path, std::string& holder)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                holder = "lock file " + path;
                return false;
            }
            const std::string text = Contents();
            if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) {
                // A lock file that says nobody could be taken for stale.
                ::unlink(path.c_str());
                ::close(fd);
                continue;
            }
            held_.push_back({path, fd});
            return true;
        }
        if (errno != EEXIST) {
            // The folder passed the access test but refuses the file: go on
            // without it, as the exclusive open still guards the device.
            return true;
        }
        int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (other < 0)
            continue; // removed meanwhile: try again
        if (::flock(other, LOCK_EX | LOCK_NB) != 0) {
            holder = Describe(path, ReadOwner(other));
            ::close(other);
            return false;
        }
        // Nobody holds it. Like Qt, take it for stale when the process it
        // names has gone or it is older than 30 s; a younger one without a
        // process may be a lock being written right now.
        const Owner owner = ReadOwner(other);
        struct stat info {};
        const bool old = ::fstat(other, &info) == 0 && std::time(nullptr) - info.st_mtime > 30;
        const bool gone = owner.pid > 0 && !owner.running;
        if (!gone && !old) {
            holder = Describe(path, owner);
            ::close(other);
            return false;
        }
        ::unlink(path.c_str());
        ::close(other);
    }
    holder = "lock file " + path;
    return false;
}

void IspPortLock::unlock()
{
    for (const Held& h : held_) {
        ::unlink(h.path.c_str());
        ::close(h.fd);
    }
    held_.clear();
}

namespace {

// The holds this process has: run lock file -> its descriptor and the
// port name it was taken for.
struct RunHold {
    int fd;
    std::string name;
};
std::mutex holdsMutex;
std::map<std::string, RunHold> holds;

bool SameFile(int fd, const std::string& path)
{
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
           held.st_dev == named.st_dev;
}

void DropHold(std::map<std::string, RunHold>::iterator it)
{
    // Another run may have put its own file there since (see DeviceOf).
    if (SameFile(it->second.fd, it->first))
        ::unlink(it->first.c_str());
    ::close(it->second.fd);
    holds.erase(it);
}

std::string DevicePath(const std::string& portName)
{
    std::string device = portName;
    if (char* real = ::realpath(portName.c_str(), nullptr)) {
        device = real;
        std::free(real);
    }
    return device;
}

std::string RunLockPath(const std::string& portName)
{
    const std::string path = IspPortLock::LockFilePath(DevicePath(portName));
    return path.empty() ? path : path + ".run";
}

// Which device a hold is for: the device node's change time, which a new
// device under the same name (a pty of the same number, a board plugged in
// again) does not share. A run that held a device that has gone holds
// nothing the next device's run must wait for.
std::string DeviceOf(const std::string& portName)
{
    struct stat info {};
    if (::stat(DevicePath(portName).c_str(), &info) != 0)
        return {};
    return std::to_string(long(info.st_ctim.tv_sec)) + "." + std::to_string(long(info.st_ctim.tv_nsec));
}

std::string RecordedDevice(int fd)
{
    char text[96] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return {};
    const char* line = std::strchr(text, '\n');
    if (!line)
        return {};
    std::string device(line + 1);
    while (!device.empty() && (device.back() == '\n' || device.back() == ' '))
        device.pop_back();
    return device;
}

// The process a held run lock names, as the "in use" message gives it.
std::string RunHolder(int fd, const std::string& path)
{
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    const long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    if (pid <= 0)
        return "lock file " + path;
    const std::string program = ProgramName(pid);
    return "process " + std::to_string(pid) + (program.empty() ? "" : " (" + program + ")") + ", lock file " + path;
}

// Whether a flock that failed belongs to a holder that has written its
// process id (a run), not to another program looking for one a moment ago.
bool NamesLiveProcess(int fd)
{
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    const long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

bool PortRunHold::acquire(const std::string& portName, std::string& holder)
{
    const std::string path = RunLockPath(portName);
    if (path.empty())
        return true; // no lock folder: nobody could share the hold
    std::lock_guard<std::mutex> guard(holdsMutex);
    if (const auto it = holds.find(path); it != holds.end()) {
        // Held already; a device new under the same name is the one held now.
        const std::string device = DeviceOf(portName);
        if (RecordedDevice(it->second.fd) != device) {
            const std::string text = std::to_string(long(::getpid())) + "\n" + device + "\n";
            if (::ftruncate(it->second.fd, 0) == 0)
                (void)!::pwrite(it->second.fd, text.data(), text.size(), 0);
        }
        return true;
    }
    // The name leads to another device now (it was unplugged and came back
    // as another): the old device's hold goes.
    for (auto it = holds.begin(); it != holds.end();)
        if (it->second.name == portName)
            DropHold(it++);
        else
            ++it;
    int refusals = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)
            return true; // the folder refuses the file: the port's own locks still guard it
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // A run that held a device gone since: its file goes, ours takes
            // its place.
            if (NamesLiveProcess(fd) && RecordedDevice(fd) != DeviceOf(portName)) {
                ::unlink(path.c_str());
                ::close(fd);
                continue;
            }
            // A run holds it, or another program looks whether one does and
            // lets go at once.
            if (NamesLiveProcess(fd) && ++refusals >= 3) {
                holder = RunHolder(fd, path);
                ::close(fd);
                return false;
            }
            ::close(fd);
            ::usleep(1000);
            continue;
        }
        // A holder that let go has removed the file it held: hold the one
        // that stands at the path now.
        if (!SameFile(fd, path)) {
            ::close(fd);
            continue;
        }
        const std::string pid = std::to_string(long(::getpid())) + "\n" + DeviceOf(portName) + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
            ::close(fd);
            return true; // held, but nobody can be told by whom
        }
        holds[path] = RunHold{fd, portName};
        return true;
    }
    holder = "lock file " + path;
    return false;
}

void PortRunHold::release(const std::string& portName)
{
    std::lock_guard<std::mutex> guard(holdsMutex);
    for (auto it = holds.begin(); it != holds.end();)
        if (it->second.name == portName)
            DropHold(it++);
        else
            ++it;
}

bool PortRunHold::heldElsewhere(const std::string& portName, std::string& holder)
{
    const std::string path = RunLockPath(portName);
    if (path.empty())
        return false;
    {
        std::lock_guard<std::mutex> guard(holdsMutex);
        if (holds.count(path))
            return false; // this process's own run
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool held = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        held = NamesLiveProcess(fd) && RecordedDevice(fd) == DeviceOf(portName);
        if (held)
            holder = RunHolder(fd, path);
    }
    ::close(fd);
    return held;
}
