#include "platform/ProcessLock.h"
#include "platform/WindowsError.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <windows.h>

namespace platform {

bool lockForProcess(const QString &path, qint64 *holder, QString *why)
{
    *holder = 0;
    why->clear();
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // Shared for reading and writing: another run opens it to see who holds it.
    const HANDLE file = CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why = windowsErrorText(GetLastError());
        return false;
    }
    // The lock covers a range past any content, so the holder's id stays
    // readable for the run that is refused.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFF0u;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
            char text[32] = {};
            DWORD got = 0;
            if (ReadFile(file, text, sizeof text - 1, &got, nullptr) && got > 0)
                *holder = QByteArray(text, int(got)).trimmed().toLongLong();
        } else {
            *why = windowsErrorText(error);
        }
        CloseHandle(file);
        return false;
    }
    // Who holds it, for the message another run shows.
    const QByteArray pid = QByteArray::number(qint64(GetCurrentProcessId())) + '\n';
    DWORD written = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    WriteFile(file, pid.constData(), DWORD(pid.size()), &written, nullptr);
    return true; // the handle stays open: the system drops the lock with the process
}

} // namespace platform
