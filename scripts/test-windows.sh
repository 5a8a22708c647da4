#!/usr/bin/env bash
# Runs the Windows test programs under Wine with CTest.
#   test-windows.sh BUILD-FOLDER [JOBS]
# The Wine prefix lives in the build folder. One wine server stays up for the
# whole run, so each test starts in well under a second; it is primed first
# (captured runs hang on a server that is still starting) and ended at the
# end, with Wine's helper processes. Last, the demo runs under Wine and must
# write its four pictures.
set -euo pipefail

build=$(cd "${1:?build folder}" && pwd)
jobs=${2:-2}
export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: creating the Wine prefix in $WINEPREFIX"
  wine wineboot --init </dev/null >/dev/null 2>&1
fi

# A server left running in this prefix (a run cut short) is used as it is.
wineserver -p 2>/dev/null || true
trap 'wineserver -k || true' EXIT
wine wineboot </dev/null >/dev/null 2>&1

cd "$build"
# A test that fails runs once more: now and then a program under Wine fails
# to start at all (no output, 0.00 s); a real fault fails twice.
ctest --output-on-failure -j"$jobs" --repeat until-pass:2

rm -rf demo-windows
wine bin/qelgenai.exe demo --output demo-windows </dev/null >demo-windows.log 2>&1 || {
  cat demo-windows.log
  echo "test-windows: qelgenai.exe demo failed"
  exit 1
}
for picture in generated remixed cutout cutout-mask; do
  if [ ! -s "demo-windows/$picture.png" ]; then
    echo "test-windows: the demo wrote no $picture.png"
    exit 1
  fi
done
echo "test-windows: qelgenai.exe demo wrote its pictures to $build/demo-windows"
