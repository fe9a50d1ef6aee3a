#!/usr/bin/env bash
# Refreshes the licence texts the Windows package carries, from the Debian
# copyright files of the same libraries that the static Qt prefix was built
# from (packaging/windows/toolchain/README.md lists them). Run it where those
# Debian packages are installed; nothing is downloaded.
set -euo pipefail
cd "$(dirname "$0")"
doc=/usr/share/doc
lic=/usr/share/common-licenses
copy() { # SOURCE TARGET
  [ -f "$1" ] || { echo "collect.sh: $1 is missing (install its package)" >&2; exit 1; }
  cp "$1" "$2"
}
copy $lic/LGPL-3 LGPL-3.txt
copy $lic/GPL-3 GPL-3.txt
copy $doc/libqt6core6/copyright Qt-base.txt
copy $doc/libqt6serialport6/copyright Qt-SerialPort.txt
copy $doc/libfreetype6/copyright FreeType.txt
copy $doc/libharfbuzz0b/copyright HarfBuzz.txt
copy $doc/libpng16-16/copyright libpng.txt
copy $doc/libpcre2-16-0/copyright PCRE2.txt
copy $doc/libdouble-conversion3/copyright double-conversion.txt
copy $doc/libmd4c0/copyright md4c.txt
copy $doc/zlib1g/copyright zlib.txt
copy $doc/libzip4/copyright libzip.txt
copy $doc/libsqlite3-0/copyright SQLite.txt
copy $doc/libpq5/copyright libpq.txt
copy $doc/mingw-w64-common/copyright mingw-w64-runtime.txt
