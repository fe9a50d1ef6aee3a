#pragma once
#include <QString>

namespace platform {

// The user's home folder: HOME when it holds an absolute path, otherwise
// this user's entry in the password database (HOME unset or empty, as
// under some service managers and `env -i`).
QString homeFolder();

enum class XdgFolder { Config, Cache, Data };

// The user's folder of that kind by the XDG rules: XDG_CONFIG_HOME,
// XDG_CACHE_HOME or XDG_DATA_HOME when it holds an absolute path (a relative
// one is ignored), otherwise ~/.config, ~/.cache or ~/.local/share.
QString xdgFolder(XdgFolder kind);

} // namespace platform
