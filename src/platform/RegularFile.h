#pragma once
#include <QFile>
#include <QString>

namespace platform {

// Opens path for reading only when it is a regular file (a link to one
// counts). A FIFO, a device or a folder is refused without blocking and
// without reading from it. On failure *why says what stood in the way.
bool openRegularFile(QFile &file, const QString &path, QString *why = nullptr);

} // namespace platform
