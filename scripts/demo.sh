#!/usr/bin/env bash
# The main job: a scan through scanhost on simulated hardware.
# Usage: scripts/demo.sh [NAME]   (default: ferrolin; scripts/demo.sh --help lists the demos)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
usage: scripts/demo.sh [NAME]
Installs what is missing, builds (the first time: several minutes), then scans with one plug-in on
simulated hardware through build/bin/scanhost, writing its image into build/demo/:
  ferrolin   (default) stage simulator on a pty and a simulated frame grabber: build/demo/scan.tiff
  gemmaris   stage simulator and two simulated frame grabbers merged into one 16-bit image:
             build/demo/gemmaris.tiff
  halvisto   raw pixels from a simulated camera endpoint on a loopback address:
             build/demo/halvisto.tiff
  corvelle   simulated scanner device found by broadcast inside a private network namespace
             (needs root): build/demo/corvelle.tiff
SCANNER_BUILD_DIR=DIR runs the demo from another build folder, built beforehand (default build); the
image then goes to DIR/demo/.
TEXT
}

case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
which="${1:-ferrolin}"
if [ ! -x "scripts/demo/$which.sh" ]; then
  echo "demo.sh: no demo named '$which'" >&2
  usage >&2
  exit 2
fi

if [ "${SCANNER_BUILD_DIR:-build}" = build ]; then
  scripts/setup.sh
else
  scripts/setup.sh --no-build
fi
exec "scripts/demo/$which.sh"
