#pragma once
// Where a fuzz target keeps its files: in memory (/dev/shm) when the machine
// has it, since saving a file syncs it to disk and a disk makes that slow.
#include <QDir>
#include <QFileInfo>
#include <QString>

namespace fuzz {

inline QString TempFolderTemplate(const QString &name)
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    return base + QStringLiteral("/qorbin-") + name + QStringLiteral("-XXXXXX");
}

} // namespace fuzz
