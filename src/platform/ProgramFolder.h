#pragma once
#include <QString>

namespace platform {

// The folder that holds the settings file and ports/. A portable copy (the
// executable in a writable folder of its own) keeps them beside the
// executable. An installed program (see isSystemFolder) never writes there,
// not even as root: it uses $XDG_CONFIG_HOME/qorbin-usb. QORBIN_HOME
// overrides both (tests, portable installs).
QString programFolder();

// The folder that holds Tech_tmp/: the program folder for a portable copy or
// with QORBIN_HOME, $XDG_CACHE_HOME/qorbin-usb for an installed program.
QString workFolderRoot();

// True for a folder an installed program must not write into: under /usr or
// /opt (also when root could write there), the bin folder of an installation
// prefix, or not writable at all.
bool isSystemFolder(const QString &folder);

// For in-process tests: use this folder until reset with an empty string.
void setProgramFolderOverride(const QString &folder);

} // namespace platform
