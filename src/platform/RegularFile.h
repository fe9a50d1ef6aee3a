#pragma once
#include <QFile>
#include <QString>

namespace platform {

// Opens path for reading only when it is a regular file (a link to one
// counts). A FIFO, a device or a folder is refused without blocking and
// without reading from it. On failure *why says what stood in the way.
bool openRegularFile(QFile &file, const QString &path, QString *why = nullptr);

// What path is when it is no regular file to read, as one sentence for the
// user: "... is a folder", "... is a device, not a file", "... does not
// exist", "... cannot be reached: ...". Empty for a regular file.
QString whatIsNoFile(const QString &path);

// True when both paths name one file, whatever the path (links, "..", hard
// links); false when either cannot be reached.
bool sameFile(const QString &a, const QString &b);

} // namespace platform
