#pragma once
// Which files --log FILE may write: the log replaces what it is given, so
// it must never be a file the program or the user needs.
#include <QString>
#include <QStringList>

// Why path may not take the diagnostics log; empty when it may. args are
// the program's arguments without --log and its value: a package named
// there (-fw, --list-package, a file to open) is never overwritten.
// Must run once the application object exists (the program folder needs it).
QString LogPathRefusal(const QString &path, const QStringList &args);
