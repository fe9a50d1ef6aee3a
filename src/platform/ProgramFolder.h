#pragma once
#include <QString>

namespace platform {

// The folder that holds the settings file, ports/ and Tech_tmp/: the
// executable's folder, or the per-user application data folder when the
// executable's folder cannot be written. QORBIN_HOME overrides both (tests,
// portable installs).
QString programFolder();

// For in-process tests: use this folder until reset with an empty string.
void setProgramFolderOverride(const QString &folder);

} // namespace platform
