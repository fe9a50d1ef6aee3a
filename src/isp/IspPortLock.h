#pragma once
// The lock files that keep two programs off one serial port, in the form
// Qt's serial port uses: "LCK.." + the port's name (with "/dev/" dropped
// and '/' as '_') in the first usable lock folder, created exclusively,
// holding "pid\nprogram\nhost\nmachine id\nboot id\n" and held with flock.
// A lock whose holder has gone is stale and is taken over.

#include <string>
#include <vector>

class IspPortLock {
public:
    IspPortLock() = default;
    ~IspPortLock();
    IspPortLock(const IspPortLock&) = delete;
    IspPortLock& operator=(const IspPortLock&) = delete;

    // Locks the port under the name it was given and under the device it
    // leads to (a link such as ports/COM3 and its tty), as either program
    // may have opened it by the other name. False with `holder` set (the
    // lock file and its process) when another program holds one of them.
    bool lock(const std::string& portName, std::string& holder);
    void unlock();

    // The lock file Qt uses for a port opened by this name; empty when no
    // lock folder can be written.
    static std::string LockFilePath(const std::string& portName);

private:
    struct Held {
        std::string path;
        int fd;
    };
    bool lockOne(const std::string& path, std::string& holder);
    std::vector<Held> held_;
};
