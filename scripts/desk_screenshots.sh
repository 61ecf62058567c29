#!/usr/bin/env bash
# Drives a whole desk on the real window under Xvfb with openbox: more than forty files of
# every kind (letters with US PII, the shared corpus, a damaged file, a text file named .pdf),
# two Redact All batches, and pictures of the rows, the completion dialogs, the report at its
# opening size and a row's tooltip; then a batch closed while it runs: the status bar while an
# output is checked, and the question about the batch, answered "Stop and Close".
#   scripts/desk_screenshots.sh [folder for the pictures]   (default: build/desk-screenshots)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SORVANIX_BUILD_DIR:-$root/build/test}"
shots="$(mkdir -p "${1:-$root/build/desk-screenshots}" && cd "${1:-$root/build/desk-screenshots}" && pwd)"
cmake --build "$build" --parallel "${SORVANIX_BUILD_JOBS:-4}" --target main_window_tests

# A display of its own, numbered past any other running here.
number=90
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
export DISPLAY=":$number"
Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wm=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 50); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done

cd "$build"
QT_QPA_PLATFORM=xcb SORVANIX_SCREENSHOT_DIR="$shots" ./tests/main_window_tests \
  --gtest_filter='DeskTest.ScreenshotsOfABusyDesk:DeskTest.ScreenshotsOfClosingDuringABatch'
echo "Pictures in $shots"
