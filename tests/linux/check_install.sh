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
# A command that fails outside a check still says where.
set -E
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR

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
  grep -q '^[0-9]*:application/x-qorbin-firmware:ls_\*\.zip$' "$work/mime/globs2" ||
    fail "ls_*.zip is not a firmware package"
  local types
  types=$(sed -n 's/^MimeType=//p' "$entry" | tr ';' '\n' | sed '/^$/d')
  grep -qx 'application/x-qorbin-firmware' <<<"$types" || fail "desktop entry does not open firmware packages"
  # Only our own packages: the program must not become the handler of every zip.
  if grep -qx 'application/zip' <<<"$types"; then fail "desktop entry claims every zip file"; fi
  grep -qx 'text/x-ihex' <<<"$types" || fail "desktop entry does not open Intel HEX"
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
  if grep -q 'not found' <<<"$libs"; then fail "unresolved libraries: $libs"; fi
  local out
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" QORBIN_HOME="$home" \
        timeout 60 "$bin/qorbin-usb" $VERSION_ARG) || fail "qorbin-usb $VERSION_ARG failed"
  grep -qF "$version" <<<"$out" || fail "qorbin-usb $VERSION_ARG does not tell version $version: $out"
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

# The metainfo passes AppStream's validator; the completions load and answer.
check_metainfo_and_completion() {
  local prefix=$1
  appstreamcli validate --no-net "$prefix"/share/metainfo/*.metainfo.xml >"$work/as.log" 2>&1 ||
    fail "appstreamcli validate: $(cat "$work/as.log")"
  local out
  out=$(bash -c 'source /usr/share/bash-completion/bash_completion
    source "$1/share/bash-completion/completions/qorbin-usb"
    COMP_WORDS=(qorbin-usb --list-p); COMP_CWORD=1; COMP_LINE="qorbin-usb --list-p"; COMP_POINT=${#COMP_LINE}
    _qorbin_usb qorbin-usb --list-p qorbin-usb; echo "${COMPREPLY[*]}"' _ "$prefix") || fail "completion"
  [ "$out" = "--list-package --list-ports" ] || fail "qorbin-usb completion of --list-p: '$out'"
}

# An installed program, run as root and as an ordinary user without
# QORBIN_HOME, keeps its settings, port links and work folders in the user's
# XDG folders and writes nothing under its prefix.
check_installed_use() {
  local prefix=$1 bin=$1/bin
  /usr/bin/python3 "$here/../../tools/samples/make_packages.py" "$work/samples" >/dev/null
  # A whole package newer than the simulated device's firmware: images for
  # both boards, a user interface, files and the clock.
  /usr/bin/python3 "$here/../../tools/samples/make_packages.py" --full "$work/samples/ls_fw_520.zip" >/dev/null
  chmod 755 "$work" "$work/samples"
  chmod 644 "$work"/samples/*
  (cd "$prefix" && find . -printf '%p %T@ %s\n' | LC_ALL=C sort) >"$work/prefix-before.txt"
  local users=(root)
  if [ "$(id -u)" -ne 0 ]; then users=(self); elif command -v setpriv >/dev/null; then users+=(nobody); fi
  local user com=41
  for user in "${users[@]}"; do
    local home=$work/home-$user
    mkdir -p "$home"
    local run=(env)
    if [ "$user" = nobody ]; then
      chown nobody "$home"
      run=(setpriv --reuid=nobody --regid=nogroup --clear-groups env)
    fi
    run+=(-u QORBIN_HOME -u DISPLAY -u WAYLAND_DISPLAY HOME="$home"
          XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data"
          XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM=offscreen)
    "${run[@]}" timeout 60 "$bin/qorbin-usb" --version >/dev/null || fail "$user: --version"
    "${run[@]}" timeout 60 "$bin/qorbin-usb" --list-package "$work/samples/ls_fw_510.zip" -com3 >"$work/list.txt" ||
      fail "$user: --list-package"
    grep -q 'ls_gui' "$work/list.txt" || fail "$user: --list-package lists no user interface: $(cat "$work/list.txt")"
    # A whole upload to the simulated device, which links itself into the
    # same ports/ folder.
    "${run[@]}" "$bin/qorbin-devsim" --model 2 --com $com --ignore-stdin >"$work/sim.txt" 2>&1 &
    local sim=$!
    for _ in $(seq 100); do [ -s "$work/sim.txt" ] && break; sleep 0.1; done
    grep -q "link=$home/config/qorbin-usb/ports/COM$com" "$work/sim.txt" ||
      { kill $sim; fail "$user: simulator link not in the config folder: $(cat "$work/sim.txt")"; }
    local status=0
    "${run[@]}" timeout 240 "$bin/qorbin-usb" "-fw$work/samples/ls_fw_520.zip" -com$com -dev2 \
      >"$work/fw.txt" 2>&1 || status=$?
    kill $sim; wait $sim 2>/dev/null || true
    [ $status -eq 0 ] || fail "$user: -fw upload ended $status: $(tail -5 "$work/fw.txt")"
    [ -d "$home/cache/qorbin-usb/Tech_tmp/COM$com" ] || fail "$user: no work folder in the cache folder"
    com=$((com + 1))
  done
  (cd "$prefix" && find . -printf '%p %T@ %s\n' | LC_ALL=C sort) >"$work/prefix-after.txt"
  diff -u "$work/prefix-before.txt" "$work/prefix-after.txt" >&2 || fail "something was written under the prefix"
}

check_tree() {
  local prefix=$1
  check_file_set "$prefix"
  check_desktop_entry "$prefix"
  check_icons "$prefix"
  check_man_pages "$prefix"
  check_udev_example "$prefix"
  check_metainfo_and_completion "$prefix"
  check_programs_run "$prefix"
}

case $mode in
tree)
  "$CMAKE" --install "$build" --prefix "$work/prefix" >/dev/null
  check_tree "$work/prefix"
  check_installed_use "$work/prefix"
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
  # Debian's own checker finds no error in the package.
  lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
  if grep -q '^E:' "$work/lintian.txt"; then fail "lintian: $(grep '^E:' "$work/lintian.txt")"; fi
  dpkg-deb -x "$deb" "$work/root"
  check_tree "$work/root/usr"
  # Depends names the package of every library that the programs load.
  depends=$(dpkg-deb -f "$deb" Depends)
  needed=$(readelf -d "$work"/root/usr/bin/* | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
  resolved=$(ldd "$work"/root/usr/bin/*)
  for so in $needed; do
    # Not a pipe from echo: awk's early exit would end echo with SIGPIPE.
    # The dynamic loader (needed for thread-local data) is listed by its path alone.
    path=$(awk -v so="$so" '$1 == so && $3 ~ /^\// { print $3; exit }
                            substr($1, length($1) - length(so)) == "/" so { print $1; exit }' <<<"$resolved")
    [ -n "$path" ] || fail "cannot resolve $so"
    owner=""
    for cand in "$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path"; do
      owner=$(dpkg -S "$cand" 2>/dev/null | head -1 | cut -d: -f1) || owner=""
      if [ -n "$owner" ]; then break; fi
    done
    [ -n "$owner" ] || fail "no package owns $path"
    echo "$depends" | tr ',' '\n' | grep -q "^ *$owner\b" || fail "Depends lacks $owner (for $so): $depends"
  done
  # The station's database ledger speaks to PostgreSQL through libpq.
  for p in libqt6widgets6 libqt6serialport6 libzip4 libpq5; do
    grep -q "\b$p\b" <<<"$depends" || fail "Depends lacks $p: $depends"
  done
  # Stripped: no debugging sections in the packaged programs.
  for p in "$work"/root/usr/bin/*; do
    if readelf -S "$p" | grep -q '\.debug_info'; then fail "$p is not stripped"; fi
  done
  ;;
*) fail "mode $mode" ;;
esac
echo "install check ($mode): all good"
