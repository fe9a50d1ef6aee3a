/*
 * Tells regular files from folders, devices and pipes on Windows by opening the path and asking
 * the handle. openRegularFile lets whatIsNoFile decide first and takes its empty answer as leave
 * to open the file through QFile. The handles opened here only to ask are closed before the answer
 * is returned.
 */
#include "platform/RegularFile.h"
#include "platform/WindowsError.h"

#include <QDir>
#include <QFileInfo>
#include <windows.h>

namespace platform {

namespace {
std::wstring nativePath(const QString &path) { return QDir::toNativeSeparators(path).toStdWString(); }

// Opens path for reading without following it into a device: a name like
// COM1 or a pipe opens as something other than a disk file.
HANDLE openForReading(const QString &path)
{
    // Without backup semantics CreateFileW refuses a folder, and whatIsNoFile could not name it as
    // one. Sharing all three kinds of access avoids a clash with a program that already has the
    // file open for writing.
    return CreateFileW(nativePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
} // namespace

bool openRegularFile(QFile &file, const QString &path, QString *why)
{
    auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    const QString what = whatIsNoFile(path);
    if (!what.isEmpty()) {
        const QFileInfo info(path);
        return fail(info.isDir() ? QStringLiteral("a folder, not a file") : QStringLiteral("not a regular file"));
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    return true;
}

QString whatIsNoFile(const QString &path)
{
    const HANDLE h = openForReading(path);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME)
            return QStringLiteral("%1 does not exist").arg(path);
        if (error == ERROR_ACCESS_DENIED)
            return QStringLiteral("%1 cannot be reached: access is denied").arg(path);
        return QStringLiteral("%1 cannot be reached (%2)").arg(path, windowsErrorText(error));
    }
    const DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info{};
    // File information is asked only of a disk handle. When that fails info holds nothing usable,
    // so known is tested before the attributes are.
    const bool known = type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (type == FILE_TYPE_CHAR)
        return QStringLiteral("%1 is a device, not a file").arg(path);
    if (type == FILE_TYPE_PIPE)
        return QStringLiteral("%1 is a pipe, not a file").arg(path);
    if (!known)
        return QStringLiteral("%1 is not a regular file").arg(path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return QStringLiteral("%1 is a folder, not a file").arg(path);
    return {};
}

bool sameFile(const QString &a, const QString &b)
{
    // False when the path cannot be opened or asked about, so two unreachable paths do not count
    // as one file.
    auto identify = [](const QString &path, BY_HANDLE_FILE_INFORMATION &info) {
        const HANDLE h = openForReading(path);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        const bool ok = GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    // The index comes in two halves and is unique only within a volume, so all three numbers must
    // agree: index 5 on two volumes is two files.
    return identify(a, x) && identify(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

} // namespace platform
