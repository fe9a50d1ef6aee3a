// A run's hold on a port on Windows: a named shared-memory object per port
// ("Local\qorbin-run-COMn", one per logon session) that holds the holding
// process's id. It exists while the holder keeps its handle open, and the
// system drops it when that process ends, however it ends. The port's own
// lock is the driver's exclusive open.
#include "isp/IspPortLock.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace {

std::mutex g_lock;
std::map<std::string, HANDLE>& held()
{
    static std::map<std::string, HANDLE> map;
    return map;
}

// "\\.\com7", "COM7" and "com7" are one port.
std::string ObjectName(const std::string& portName)
{
    std::string name = portName;
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return "Local\\qorbin-run-" + name;
}

std::string HolderText(HANDLE mapping)
{
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(DWORD));
    if (!view)
        return "another run";
    const DWORD pid = *static_cast<const DWORD*>(view);
    UnmapViewOfFile(view);
    return "process " + std::to_string(pid);
}

} // namespace

namespace PortRunHold {

bool acquire(const std::string& portName, std::string& holder)
{
    const std::string name = ObjectName(portName);
    std::lock_guard<std::mutex> guard(g_lock);
    if (held().count(name))
        return true;
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD), name.c_str());
    if (!mapping) {
        holder = "the run hold could not be made (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        holder = HolderText(mapping);
        CloseHandle(mapping);
        return false;
    }
    if (void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(DWORD))) {
        *static_cast<DWORD*>(view) = GetCurrentProcessId();
        UnmapViewOfFile(view);
    }
    held()[name] = mapping;
    return true;
}

void release(const std::string& portName)
{
    std::lock_guard<std::mutex> guard(g_lock);
    const auto it = held().find(ObjectName(portName));
    if (it == held().end())
        return;
    CloseHandle(it->second);
    held().erase(it);
}

bool heldElsewhere(const std::string& portName, std::string& holder)
{
    const std::string name = ObjectName(portName);
    std::lock_guard<std::mutex> guard(g_lock);
    if (held().count(name))
        return false;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (!mapping)
        return false;
    holder = HolderText(mapping);
    CloseHandle(mapping);
    return true;
}

} // namespace PortRunHold
