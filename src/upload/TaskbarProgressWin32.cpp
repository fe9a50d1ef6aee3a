// The progress on the program's taskbar button (ITaskbarList3). Without a
// window of this process, or without the shell's taskbar (an unattended run,
// a service), every operation does nothing.
#include "upload/TaskbarProgress.h"

#include <windows.h>
#include <shobjidl.h>

namespace upload {

namespace {
// The program's main window: the first visible top-level window without an
// owner that belongs to this process.
HWND mainWindow()
{
    struct Search {
        DWORD process;
        HWND found;
    } search{GetCurrentProcessId(), nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto *s = reinterpret_cast<Search *>(param);
            DWORD process = 0;
            GetWindowThreadProcessId(hwnd, &process);
            if (process != s->process || !IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER))
                return TRUE;
            s->found = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

ITaskbarList3 *taskbar()
{
    static ITaskbarList3 *list = [] {
        ITaskbarList3 *made = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                    reinterpret_cast<void **>(&made))) ||
            FAILED(made->HrInit())) {
            if (made)
                made->Release();
            return static_cast<ITaskbarList3 *>(nullptr);
        }
        return made;
    }();
    return list;
}
} // namespace

// COM is set up on the window's thread by Qt's platform plugin; a run
// without a window never has it, and so no taskbar either.
TaskbarProgress::TaskbarProgress() { m_supported = taskbar() != nullptr; }

void TaskbarProgress::send(double progress, bool visible)
{
    if (!m_supported)
        return;
    const HWND hwnd = mainWindow();
    if (!hwnd)
        return;
    if (!visible) {
        taskbar()->SetProgressState(hwnd, TBPF_NOPROGRESS);
        return;
    }
    constexpr ULONGLONG kSteps = 1000;
    const double bounded = progress < 0 ? 0 : progress > 1 ? 1 : progress;
    taskbar()->SetProgressState(hwnd, TBPF_NORMAL);
    taskbar()->SetProgressValue(hwnd, ULONGLONG(bounded * kSteps), kSteps);
}

} // namespace upload
