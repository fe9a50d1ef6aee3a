#pragma once
#include <QCoreApplication>
#include <QDir>
#include <QString>

// The folder of the built programs: QORBIN_BIN_DIR, else bin/ beside the
// folder of the test executables (build/tests -> build/bin).
inline QString programBinDir()
{
    const QString fromEnv = qEnvironmentVariable("QORBIN_BIN_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
}
