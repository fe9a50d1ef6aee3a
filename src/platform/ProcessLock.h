#pragma once
#include <QString>

namespace platform {

// Takes an exclusive advisory lock on the file at path (created when
// missing) and holds it for the rest of this process's life: the system
// drops it when the process ends, however it ends, so no lock outlives its
// run. False when another process holds it: *holder is then that process's
// id (0 when unknown) and *why empty; on any other failure *why says what.
// Locking the same path twice in one process is the caller's to avoid.
bool lockForProcess(const QString &path, qint64 *holder, QString *why);

} // namespace platform
