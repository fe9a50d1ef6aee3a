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

// A whole run's hold on a port: a lock file beside the port's lock files
// ("LCK..<device>.run", named after the device the port leads to, so every
// name of one device shares it), held with flock by the run's process from
// its start to its end. A run closes its port between phases (the hand-over
// to a transfer, the programmer's own open, the waits for a restart); the
// hold keeps another program out of those moments. The holding process
// opens the port freely; the other programs' opens are refused.
namespace PortRunHold {
// Takes the hold for this process (again: nothing to do). False with
// `holder` set when another process holds it; true without a lock folder.
bool acquire(const std::string& portName, std::string& holder);
// Lets the hold go (nothing when not held).
void release(const std::string& portName);
// Whether another process holds the port's hold, and who (`holder`).
bool heldElsewhere(const std::string& portName, std::string& holder);
} // namespace PortRunHold
