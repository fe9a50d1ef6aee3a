#!/usr/bin/env bash
# Installs the build into a temporary prefix ("tree") or builds the Debian
# package and unpacks it into a scratch root ("deb"), then checks what a
# desktop and a user get: the file set, the desktop entry, the MIME type,
# the icons, the man pages, the udev example, and that the installed
# programs run.
#
# usage: check_install.sh tree|deb BUILD_DIR VERSION_SHORT
set -euo pipefail
mode=$1 build=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
PY=/usr/bin/python3
CMAKE=${CMAKE:-cmake} CPACK=${CPACK:-cpack}

VERSION_ARG=--version

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The installed files, relative to the prefix, must be exactly the expected set.
check_file_set() {
  local prefix=$1
  (cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) > "$work/files.txt"
  LC_ALL=C sort "$here/expected-files.txt" > "$work/expected.txt"
  diff -u "$work/expected.txt" "$work/files.txt" || fail "installed files differ from the expected set"
  for p in qorbin-usb qorbin-station qorbin-isp qorbin-devsim; do
    [ -x "$prefix/bin/$p" ] || fail "bin/$p is not executable"
  done
}

check_desktop_entry() {
  local prefix=$1 entry=$1/share/applications/qorbin-usb.desktop
  desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
  for line in 'Name=Qorbin - USB' 'Exec=qorbin-usb %f' 'Icon=qorbin-usb' 'Type=Application'; do
    grep -qxF "$line" "$entry" || fail "desktop entry lacks '$line'"
  done
  grep -qE '^Categories=(.*;)?Utility;' "$entry" || fail "desktop entry not in Utility"
  grep -qE '^Categories=(.*;)?Electronics;' "$entry" || fail "desktop entry not in Electronics"

  # Every MIME type of the entry is known: to the system, or by our file, which
  # the real MIME database compiler accepts and maps *.hex to.
  mkdir -p "$work/mime/packages"
  cp "$prefix/share/mime/packages/qorbin-usb.xml" "$work/mime/packages/"
  XDG_DATA_HOME="$work" update-mime-database "$work/mime" 2>"$work/mime.err" || fail "update-mime-database: $(cat "$work/mime.err")"
  if [ -s "$work/mime.err" ]; then fail "update-mime-database warned: $(cat "$work/mime.err")"; fi
  grep -q '^[0-9]*:text/x-ihex:\*\.hex$' "$work/mime/globs2" || fail "*.hex is not text/x-ihex"
  local types
  types=$(sed -n 's/^MimeType=//p' "$entry" | tr ';' '\n' | sed '/^$/d')
  echo "$types" | grep -qx 'application/zip' || fail "desktop entry does not open zip packages"
  echo "$types" | grep -qx 'text/x-ihex' || fail "desktop entry does not open Intel HEX"
  for t in $types; do
    grep -qx "$t" /usr/share/mime/types "$work/mime/types" || fail "unknown MIME type $t"
  done
}

check_icons() {
  local icons=$1/share/icons/hicolor
  "$PY" - "$icons" <<'PY' || fail "icons"
import struct, sys, xml.etree.ElementTree as ET
root = sys.argv[1]
for size in (16, 22, 24, 32, 48, 64, 128, 256):
    data = open(f"{root}/{size}x{size}/apps/qorbin-usb.png", "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{size}: not a PNG"
    w, h, depth, colour = struct.unpack(">IIBB", data[16:26])
    assert (w, h) == (size, size), f"{size}: is {w}x{h}"
    assert colour == 6, f"{size}: no alpha channel"
svg = ET.parse(f"{root}/scalable/apps/qorbin-usb.svg").getroot()
assert svg.tag == "{http://www.w3.org/2000/svg}svg", svg.tag
assert svg.get("viewBox") == "0 0 256 256", svg.get("viewBox")
paths = svg.findall("{http://www.w3.org/2000/svg}path")
assert paths and len(paths[0].get("d")) > 200, "the letters are missing"
assert not svg.findall(".//{http://www.w3.org/2000/svg}text"), "text needs fonts"
PY
}

check_man_pages() {
  local man=$1/share/man/man1
  for p in qorbin-usb qorbin-station qorbin-isp qorbin-devsim; do
    zcat "$man/$p.1.gz" > "$work/$p.1"
    groff -t -man -ww -z -Tutf8 "$work/$p.1" 2>"$work/groff.err" || fail "groff failed on $p.1"
    if [ -s "$work/groff.err" ]; then fail "groff warned on $p.1: $(cat "$work/groff.err")"; fi
    MANWIDTH=80 man -l "$work/$p.1" >"$work/$p.txt" 2>/dev/null || fail "man cannot show $p.1"
    grep -A1 '^NAME' "$work/$p.txt" | grep -q "^ *$p  *- " || fail "$p.1 does not name $p"
    grep -q "$version" "$work/$p.1" || fail "$p.1 does not carry version $version"
  done
}

check_udev_example() {
  local rules=$1/share/doc/qorbin-usb/examples/60-qorbin-usb.rules
  # An example: nothing in it may act before someone fills in the IDs.
  if grep -v '^[[:space:]]*#' "$rules" | grep -q '[^[:space:]]'; then fail "udev example has an active line"; fi
  for word in dialout ID_MM_DEVICE_IGNORE idVendor idProduct; do
    grep -q "$word" "$rules" || fail "udev example does not mention $word"
  done
}

# The programs start from where they were installed, with the system's
# libraries, and touch no user's files.
check_programs_run() {
  local bin=$1/bin home=$work/home
  mkdir -p "$home"
  local libs
  libs=$(ldd "$bin/qorbin-usb" "$bin/qorbin-station" "$bin/qorbin-isp" "$bin/qorbin-devsim")
  if echo "$libs" | grep -q 'not found'; then fail "unresolved libraries: $libs"; fi
  local out
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" QORBIN_HOME="$home" \
        timeout 60 "$bin/qorbin-usb" $VERSION_ARG) || fail "qorbin-usb $VERSION_ARG failed"
  echo "$out" | grep -qF "$version" || fail "qorbin-usb $VERSION_ARG does not tell version $version: $out"
  out=$(HOME="$home" QORBIN_HOME="$home" timeout 60 "$bin/qorbin-usb" --list-ports 2>/dev/null) ||
    fail "qorbin-usb --list-ports failed"
  [ "$(echo "$out" | head -1)" = $'port\tdevice\tusb-id\tdescription' ] || fail "--list-ports header: $out"
  out=$(timeout 60 "$bin/qorbin-devsim" -h) || fail "qorbin-devsim -h failed"
  [[ $out == "usage: qorbin-devsim"* ]] || fail "qorbin-devsim -h: $out"
  out=$(timeout 60 "$bin/qorbin-isp" --help) || fail "qorbin-isp --help failed"
  [[ $out == "usage: qorbin-isp"* ]] || fail "qorbin-isp --help: $out"
  out=$(timeout 60 "$bin/qorbin-station" --help) || fail "qorbin-station --help failed"
  [[ $out == "usage: qorbin-station"* ]] || fail "qorbin-station --help: $out"
}

check_tree() {
  local prefix=$1
  check_file_set "$prefix"
  check_desktop_entry "$prefix"
  check_icons "$prefix"
  check_man_pages "$prefix"
  check_udev_example "$prefix"
  check_programs_run "$prefix"
}

case $mode in
tree)
  "$CMAKE" --install "$build" --prefix "$work/prefix" >/dev/null
  check_tree "$work/prefix"
  ;;
deb)
  (cd "$build" && "$CPACK" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
  debs=("$work"/pkg/qorbin-usb_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single .deb: ${debs[*]}"
  deb=${debs[0]}
  [ "$(dpkg-deb -f "$deb" Package)" = qorbin-usb ] || fail "Package field"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture field"
  dpkg-deb -f "$deb" Version | grep -q "^$version" || fail "Version field"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "Maintainer field"
  # Files owned by root, programs 0755, the rest 0644.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ && $2 != "root/root" { exit 1 }' || fail "files not owned by root"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ && $6 ~ /\/bin\// && $1 != "-rwxr-xr-x" { exit 1 }
                            $1 !~ /^d/ && $6 !~ /\/bin\// && $1 != "-rw-r--r--" { exit 1 }' ||
    fail "file modes"
  dpkg-deb -x "$deb" "$work/root"
  check_tree "$work/root/usr"
  # Depends names the package of every library that the programs load.
  depends=$(dpkg-deb -f "$deb" Depends)
  needed=$(readelf -d "$work"/root/usr/bin/* | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
  resolved=$(ldd "$work"/root/usr/bin/*)
  for so in $needed; do
    path=$(echo "$resolved" | awk -v so="$so" '$1 == so && $3 ~ /^\// { print $3; exit }')
    [ -n "$path" ] || fail "cannot resolve $so"
    owner=""
    for cand in "$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path"; do
      owner=$(dpkg -S "$cand" 2>/dev/null | head -1 | cut -d: -f1) || owner=""
      if [ -n "$owner" ]; then break; fi
    done
    [ -n "$owner" ] || fail "no package owns $path"
    echo "$depends" | tr ',' '\n' | grep -q "^ *$owner\b" || fail "Depends lacks $owner (for $so): $depends"
  done
  for p in libqt6widgets6 libqt6serialport6 libzip4; do
    echo "$depends" | grep -q "\b$p\b" || fail "Depends lacks $p: $depends"
  done
  # Stripped: no debugging sections in the packaged programs.
  for p in "$work"/root/usr/bin/*; do
    if readelf -S "$p" | grep -q '\.debug_info'; then fail "$p is not stripped"; fi
  done
  ;;
*) fail "mode $mode" ;;
esac
echo "install check ($mode): all good"
