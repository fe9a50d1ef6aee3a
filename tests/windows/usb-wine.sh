#!/usr/bin/env bash
# One unattended run of qorbin-usb.exe under Wine against the simulator:
#   usb-wine.sh CASE PREFIX EXE DEVSIM MAKE_PACKAGES
# CASE: upload          the sample package ends 0 with the device's new versions
#       ymodem-failure  a YModem block lost beyond the retries ends 254 with its message
#       wrong-model     another model's package is refused with 250
#       window          the window on Xvfb with Wine's display driver asks the
#                       device at start (its identification in the log), and
#                       its screenshot is kept as PREFIX-window.png
#       isp-wide-path   qorbin-isp.exe (EXE) opens an image in a folder named
#                       outside the ANSI code page (it then finds no port)
#       msi             the installer (EXE is the .msi) installs quietly under
#                       Program Files with its Start-menu entry and uninstall
#                       entry, the installed programs answer --version, and
#                       the uninstall leaves neither files nor the entry
# The packages lie in a folder named 固件: the wide command line carries it.
# The simulator's pty is linked as PREFIX/dosdevices/com7. The run uses the
# offscreen platform (a test has no desktop); every Wine command is bounded.
set -uo pipefail
case=$1 prefix=$2 exe=$3 devsim=$4 make_packages=$5
if [ ! -f "$exe" ] || [ ! -d "$prefix/dosdevices" ]; then
  if [ "${QORBIN_WINDOWS_STAGE:-}" = 1 ]; then
    echo "no $exe or no Wine prefix at $prefix" >&2
    exit 1
  fi
  echo "no $exe or Wine prefix: skipped (the windows stage of scripts/test builds both)"
  exit 0
fi
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEQT_QPA_PLATFORM=offscreen WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d)
sim_pid= keeper= xvfb_pid=
# Whatever this started ends with it: a child left holding the output would
# keep ctest waiting for the end of the test.
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  [ -n "$keeper" ] && kill "$keeper" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -f "$prefix/dosdevices/com7"
  rm -rf "$work"
}
trap cleanup EXIT

windows_path() { local p=${1//\//\\}; echo "Z:$p"; }

if [ "$case" = msi ]; then
  command -v msiinfo >/dev/null || { echo "msiinfo is missing (scripts/setup installs msitools)" >&2; exit 1; }
  property() { msiinfo export "$exe" Property | tr -d '\r' | awk -F'\t' -v k="$1" '$1 == k { print $2 }'; }
  code=$(property ProductCode) version=$(property ProductVersion)
  [ -n "$code" ] && [ -n "$version" ] || { echo "FAIL $case: no ProductCode/ProductVersion in $exe" >&2; exit 1; }
  dir="$prefix/drive_c/Program Files/Qorbin USB"
  arp="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code"
  shortcuts() { find "$prefix/drive_c" -name 'Qorbin - USB.lnk' 2>/dev/null; }
  installed=
  uninstall() { timeout -k 5 120 wine msiexec /x "$code" /qn </dev/null >>"$work/msiexec.txt" 2>&1; }
  # A failed case leaves the shared prefix as it found it.
  trap '[ -n "$installed" ] && uninstall; cleanup' EXIT
  fail() { echo "FAIL $case: $*" >&2; exit 1; }

  timeout -k 5 180 wine msiexec /i "$(windows_path "$exe")" /qn </dev/null >"$work/msiexec.txt" 2>&1
  rc=$?
  installed=1
  [ $rc -eq 0 ] || fail "msiexec /i ended $rc"
  for f in qorbin-usb.exe qorbin-isp.exe README.txt LICENSE.txt licenses/LGPL-3.txt licenses/Qt-base.txt \
    relink/relink.sh relink/relink.bat; do
    [ -f "$dir/$f" ] || fail "no $f under Program Files/Qorbin USB"
  done
  [ -n "$(shortcuts)" ] || fail "no Start-menu entry"
  timeout -k 5 60 wine reg query "$arp" </dev/null 2>/dev/null | grep -q 'DisplayName.*Qorbin - USB' ||
    fail "no uninstall entry $code"
  out=$(timeout -k 5 60 wine 'C:\Program Files\Qorbin USB\qorbin-usb.exe' --version </dev/null 2>&1)
  grep -qF "Qorbin - USB $version" <<<"$out" || fail "the installed qorbin-usb.exe --version said: $out"
  out=$(timeout -k 5 60 wine 'C:\Program Files\Qorbin USB\qorbin-isp.exe' --version </dev/null 2>&1)
  grep -q 'ISP programmer version' <<<"$out" || fail "the installed qorbin-isp.exe --version said: $out"

  uninstall
  rc=$?
  installed=
  [ $rc -eq 0 ] || fail "msiexec /x ended $rc"
  left=$(find "$dir" 2>/dev/null | head -n 5)
  [ -z "$left" ] || fail "the uninstall left: $left"
  [ -z "$(shortcuts)" ] || fail "the uninstall left the Start-menu entry"
  if timeout -k 5 60 wine reg query "$arp" </dev/null >/dev/null 2>&1; then
    fail "the uninstall left its entry $code"
  fi
  echo "PASS $case: $version installed, answered and removed"
  exit 0
fi

pk=$work/固件
python3 "$make_packages" "$pk" >/dev/null || { echo "make_packages.py failed" >&2; exit 1; }

if [ "$case" = isp-wide-path ]; then
  timeout -k 5 60 wine "$exe" "$(windows_path "$pk/ls_fwd_370.hex")" COM9 115200 12000 </dev/null >"$work/out.txt" 2>&1
  code=$?
  grep -v '^wine: ' "$work/out.txt" | tail -n 3
  if [ $code -eq 2 ] && grep -q 'COM9: no such port' "$work/out.txt"; then
    echo "PASS $case"
    exit 0
  fi
  echo "FAIL $case: exit $code, expected 2 with \"COM9: no such port\" after the image was read" >&2
  exit 1
fi

fault=() package=ls_fw_510.zip expect_code=0 expect_text=
case $case in
upload) expect_text="the device now reports LS 7320, versions 3.70/2.50/5.09.04 SLK" ;;
ymodem-failure)
  fault=(--fault ymodem-drop=2,5) expect_code=254
  expect_text="An error occured during communication with device." ;;
wrong-model)
  package=fsu_fw_510.zip expect_code=250
  expect_text="is a package for the Field Service Unit; the device is a Lab Standard 2x20" ;;
window) ;;
*) echo "unknown case $case" >&2; exit 2 ;;
esac

# The simulator reads control lines on its standard input: a FIFO kept open.
mkfifo "$work/control"
sleep 300 >"$work/control" &
keeper=$!
"$devsim" --model 2 --no-link --boot-delay 50 ${fault[@]+"${fault[@]}"} <"$work/control" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do grep -q 'pty=' "$work/sim.out" && break; sleep 0.1; done
pty=$(sed -n 's/.*pty=\([^ ]*\).*/\1/p' "$work/sim.out" | head -1)
[ -n "$pty" ] || { echo "the simulator gave no pty" >&2; cat "$work/sim.err" >&2; exit 1; }
ln -sfn "$pty" "$prefix/dosdevices/com7"

if [ "$case" = window ]; then
  # Listed only when the registry names it, read when the wineserver starts.
  timeout -k 5 30 wineserver -k </dev/null >/dev/null 2>&1
  timeout -k 5 60 wine reg add 'HKLM\Software\Wine\Ports' /v COM7 /d "$pty" /f </dev/null >/dev/null 2>&1
  timeout -k 5 30 wineserver -k </dev/null >/dev/null 2>&1
  unset WINEQT_QPA_PLATFORM
  exec 9< <(exec Xvfb -displayfd 1 -screen 0 1100x800x24 2>/dev/null)
  xvfb_pid=$!
  read -r -t 20 display <&9 || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$display
  mkdir -p "$work/home"
  QORBIN_HOME=$work/home timeout -k 5 90 wine "$exe" -com7 --show-for=15000 --log "$(windows_path "$work/diag.log")" \
    </dev/null >"$work/out.txt" 2>"$work/err.txt" &
  run=$!
  # The device is asked within a few seconds of the start.
  for _ in $(seq 120); do grep -q 'rx LS 7320' "$work/diag.log" 2>/dev/null && break; sleep 0.5; done
  sleep 1
  import -display "$DISPLAY" -window root "$prefix-window.png" 2>/dev/null
  wait $run
  code=$?
  kill "$xvfb_pid" 2>/dev/null
  timeout -k 5 30 wine reg delete 'HKLM\Software\Wine\Ports' /v COM7 /f </dev/null >/dev/null 2>&1
  cat "$work/out.txt"
  if [ $code -eq 0 ] && grep -q '^selected: COM7' "$work/out.txt" && grep -q 'rx LS 7320' "$work/diag.log"; then
    echo "PASS $case: the window asked the device on COM7 (screenshot $prefix-window.png)"
    exit 0
  fi
  echo "FAIL $case: exit $code; the window's report or the identification in its log is missing" >&2
  exit 1
fi

mkdir -p "$work/home"
QORBIN_HOME=$work/home timeout -k 5 180 wine "$exe" "-fw$(windows_path "$pk/$package")" -com7 \
  </dev/null >"$work/out.txt" 2>"$work/err.txt"
code=$?
kill "$keeper" 2>/dev/null
# Wine's own notes (volume labels) are no part of the program's output.
grep -v '^wine: ' "$work/err.txt" | tail -n 5
status=0
if [ $code -ne $expect_code ]; then
  echo "FAIL $case: exit $code, expected $expect_code" >&2
  status=1
fi
if ! grep -qF -- "$expect_text" "$work/err.txt"; then
  echo "FAIL $case: no \"$expect_text\" on standard error" >&2
  status=1
fi
[ $status -eq 0 ] && echo "PASS $case: exit $code"
exit $status
