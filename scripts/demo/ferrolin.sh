#!/usr/bin/env bash
# Ferrolin demo: one scan through scanhost with the simulated MForce stage on a pty and the simulated
# frame grabber feeding its test chart; the image is written as a TIFF.
# Usage: scripts/demo/ferrolin.sh   (SCANNER_BUILD_DIR picks another build folder, default build)
set -euo pipefail
cd "$(dirname "$0")/../.."

. scripts/demo/stage_scan.sh
stage_demo_prepare ferrolin Ferrolin scan.tiff

# The camera's acquisition log ("C:\temp\debug.txt") goes to the demo's own folder.
export SCANNER_DRIVE_C="$work/drive_c"
mkdir -p "$SCANNER_DRIVE_C/temp"

# The frame grabber's producer runs while the camera is open: a 2048-pixel chart at 1024 lines/s.
export SCANNER_MV_WIDTH=2048
export SCANNER_MV_LINE_RATE=1024
export SCANNER_MV_BLOCK_LINES=32

# Settings: a 20 mm travel at 10 mm/s with the camera at the producer's line rate gives
# 20 / 25.4 x (1024 / 10 x 25.4) = 2048 lines in about two seconds.
export PROGRAMDATA="$work/programdata"
settings_dir="$PROGRAMDATA/Kelmaris/Torvanel"
mkdir -p "$settings_dir"
stage_demo_write_settings "$settings_dir/ferrolinset.xml" \
  ComPortString=COM3 accel=100 ccdresolution=100 deccel=100 degstep=1.8 linespersec=1024 \
  microsteps=8 motorpresent=1 placepos=0 softsync=0 startpos=5 stoppos=25 threadpitch=10 vinitial=5 \
  vmotion=10

echo "== Ferrolin scan: stage simulator on $SCANNER_SERIAL_DIR/COM3, simulated grabber, settings $settings_dir/ferrolinset.xml"
stage_demo_scan ferrolin "$scanhost" "$plugin" "$image" "$work"
