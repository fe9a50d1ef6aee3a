#!/usr/bin/env bash
# Puts together what the LGPL asks for a program linked statically with Qt:
# the program's own object files and static libraries, and its link command
# with the Qt prefix as a parameter, so that a user can link qorbin-usb.exe
# again against a Qt of their own.
#   make-relink-kit.sh BUILD_DIR PREFIX OUT_DIR
# BUILD_DIR is a Ninja build folder where bin/qorbin-usb.exe was linked;
# PREFIX the static Qt prefix it was linked against; OUT_DIR is made anew.
set -euo pipefail
build=$1 prefix=$2 out=$3
command -v ninja >/dev/null || { echo "make-relink-kit.sh: ninja is needed" >&2; exit 1; }
[ -f "$build/build.ninja" ] || { echo "make-relink-kit.sh: $build is no Ninja build folder" >&2; exit 1; }
[ -f "$build/bin/qorbin-usb.exe" ] || { echo "make-relink-kit.sh: $build/bin/qorbin-usb.exe is not built" >&2; exit 1; }
link=$(cd "$build" && ninja -t commands bin/qorbin-usb.exe | tail -n 1)
link=${link#": && "}
link=${link%" && :"}
case $link in
*qorbin-usb.exe*) ;;
*) echo "make-relink-kit.sh: no link command for bin/qorbin-usb.exe in $build" >&2; exit 1 ;;
esac
rm -rf "$out"
mkdir -p "$out"
# Every input inside the build folder is named relative to it: copy it to
# the same place in the kit, so the command runs unchanged from the kit.
read -ra words <<<"$link"
for w in "${words[@]}"; do
  case $w in
  /* | -*) continue ;;
  esac
  if [[ $w == *.obj || $w == *.a || $w == *.res || $w == *.o ]] && [ -f "$build/$w" ]; then
    mkdir -p "$out/$(dirname "$w")"
    cp "$build/$w" "$out/$w"
  fi
done
{
  echo '#!/bin/sh'
  echo '# Links qorbin-usb.exe again from the objects and libraries beside this'
  echo '# script against the static Qt prefix in QT_PREFIX (the one it was built'
  echo "# with: $prefix). Run it from this folder with the mingw-w64 compiler:"
  echo '#   QT_PREFIX=/path/to/your/qt ./relink.sh'
  echo 'set -e'
  echo 'cd "$(dirname "$0")"'
  echo ": \"\${QT_PREFIX:=$prefix}\""
  echo 'mkdir -p bin'
  echo "${link//$prefix/\$QT_PREFIX}"
  echo 'echo "relinked: bin/qorbin-usb.exe"'
} >"$out/relink.sh"
chmod +x "$out/relink.sh"
# The same command for cmd.exe with a mingw-w64 g++ on the PATH.
{
  echo '@echo off'
  echo 'rem Links qorbin-usb.exe again against the static Qt prefix in QT_PREFIX.'
  echo "if \"%QT_PREFIX%\"==\"\" set QT_PREFIX=$prefix"
  echo 'cd /d "%~dp0"'
  echo 'if not exist bin mkdir bin'
  win=${link//$prefix/%QT_PREFIX%}
  win=${win//\/usr\/bin\/x86_64-w64-mingw32-g++-posix/g++}
  win=$(sed -E 's#/usr/x86_64-w64-mingw32/lib/lib([A-Za-z0-9_]+)\.a#-l\1#g' <<<"$win")
  echo "$win"
} | sed 's/$/\r/' >"$out/relink.bat"
