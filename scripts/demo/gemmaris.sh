#!/usr/bin/env bash
# Gemmaris demo: one scan through scanhost with the simulated MForce stage on a pty and two simulated
# frame grabbers, each feeding its test chart (grabber 2's with red and blue swapped); the merged
# 16-bit image is written as a 48-bit TIFF, grabber 1 on the left, grabber 2 on the right.
# Usage: scripts/demo.sh gemmaris   (SCANNER_BUILD_DIR picks another build folder, default build)
set -euo pipefail
cd "$(dirname "$0")/../.."

. scripts/demo/stage_scan.sh
stage_demo_prepare gemmaris Gemmaris gemmaris.tiff

# Both grabbers load "C:\" + "\kelmaris\QvApi\Gemmaris.xml" (ALLUSERSPROFILE unset), which the
# stand-in looks for under the folder that stands for drive C. Its content is the vendor's business:
# the demo only puts a placeholder there.
unset ALLUSERSPROFILE
export SCANNER_DRIVE_C="$work/drive_c"
mkdir -p "$SCANNER_DRIVE_C/kelmaris/QvApi"
echo "placeholder: no grabber setting" >"$SCANNER_DRIVE_C/kelmaris/QvApi/Gemmaris.xml"

# Two grabbers, each feeding a 1024-pixel chart at 2048 lines/s while the camera is open.
export SCANNER_MV_DEVICES=2
export SCANNER_MV_WIDTH=1024
export SCANNER_MV_LINE_RATE=2048
export SCANNER_MV_BLOCK_LINES=32

# Settings: 2048 lines/s at 10 mm/s is 5201.92 dpi along the transport, twice the sensor's 2600 dpi,
# so two camera lines make one output line of 2600.96 dpi; a 20 mm travel gives
# 2600.96 / 25.4 x 20 = 2048 output lines, 4096 camera lines in about two seconds.
export PROGRAMDATA="$work/programdata"
settings_dir="$PROGRAMDATA/Kelmaris/Torvanel"
mkdir -p "$settings_dir"
stage_demo_write_settings "$settings_dir/gemmarisset.xml" \
  ComPortString=COM3 accel=100 ccdresolution=2600 deccel=100 degstep=1.8 linespersec=2048 \
  microsteps=8 motorpresent=1 placepos=0 softsync=0 startpos=5 stoppos=25 threadpitch=10 vinitial=5 \
  vmotion=10

echo "== Gemmaris scan: stage simulator on $SCANNER_SERIAL_DIR/COM3, two simulated grabbers, settings $settings_dir/gemmarisset.xml"
stage_demo_scan gemmaris "$scanhost" "$plugin" "$image" "$work"
echo "   left half: grabber 1's chart; right half: grabber 2's (red and blue swapped); two camera lines a line"
