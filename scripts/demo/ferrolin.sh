#!/usr/bin/env bash
# Ferrolin demo: one scan through scanhost with the simulated MForce stage on a pty and the simulated
# frame grabber feeding its test chart; the image is written as a TIFF.
# Usage: scripts/demo/ferrolin.sh   (SCANNER_BUILD_DIR picks another build folder, default build)
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${SCANNER_BUILD_DIR:-build}"
scanhost="$build/bin/scanhost"
plugin="$build/plugins/Ferrolin.scanner"
for file in "$scanhost" "$plugin"; do
  [ -e "$file" ] || { echo "ferrolin demo: $file is missing; run scripts/setup.sh first" >&2; exit 1; }
done

out_dir="$build/demo"
image="$out_dir/scan.tiff"
mkdir -p "$out_dir"
rm -f "$image"

work="$(mktemp -d "${TMPDIR:-/tmp}/ferrolin-demo.XXXXXX")"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The stage controller: a pty linked as COM3 in the folder the plug-in lists its serial ports from.
export SCANNER_SERIAL_DIR="$work/ports"
mkdir -p "$SCANNER_SERIAL_DIR"
python3 sim/motor_sim.py --port-dir "$SCANNER_SERIAL_DIR" --com 3 --log "$work/motor.log" \
  --time-scale 0.5 >"$work/motor.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [ -e "$SCANNER_SERIAL_DIR/COM3" ] && break
  sleep 0.1
done
[ -e "$SCANNER_SERIAL_DIR/COM3" ] || { echo "ferrolin demo: the stage simulator did not start" >&2; cat "$work/motor.out" >&2; exit 1; }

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
cat >"$settings_dir/ferrolinset.xml" <<'EOF'
<?xml version="1.0"?>
<Configuration>
    <parameter name="ComPortString" value="COM3"/>
    <parameter name="accel" value="100"/>
    <parameter name="ccdresolution" value="100"/>
    <parameter name="deccel" value="100"/>
    <parameter name="degstep" value="1.8"/>
    <parameter name="linespersec" value="1024"/>
    <parameter name="microsteps" value="8"/>
    <parameter name="motorpresent" value="1"/>
    <parameter name="placepos" value="0"/>
    <parameter name="softsync" value="0"/>
    <parameter name="startpos" value="5"/>
    <parameter name="stoppos" value="25"/>
    <parameter name="threadpitch" value="10"/>
    <parameter name="vinitial" value="5"/>
    <parameter name="vmotion" value="10"/>
</Configuration>
EOF

echo "== Ferrolin scan: stage simulator on $SCANNER_SERIAL_DIR/COM3, simulated grabber, settings $settings_dir/ferrolinset.xml"
start=$(date +%s.%N)
# The controller logs every text it sends ("::executing ..."), thousands per scan; the demo leaves them
# out. On a terminal scanhost still gets one (a pty), so it draws its progress bar.
run_scan() {
  if [ -t 1 ]; then
    python3 - "$@" <<'PY'
import os, pty, re, sys
pid, fd = pty.fork()
if pid == 0:
    import tty
    tty.setraw(1)  # no CR added before each LF: lines end in LF, the progress bar in CR
    os.execv(sys.argv[1], sys.argv[1:])
LOG = b"::executing"
pending = b""
while True:
    try:
        data = os.read(fd, 4096)
    except OSError:
        data = b""
    if not data:
        break
    # Log lines come from the scan thread and may follow a progress-bar update on the same line.
    pending = re.sub(rb"::executing[^\n]*\n", b"", pending + data)
    keep = pending.find(LOG)
    if keep < 0:
        keep = len(pending)
        for n in range(min(len(LOG) - 1, len(pending)), 0, -1):
            if pending.endswith(LOG[:n]):
                keep = len(pending) - n
                break
    os.write(1, pending[:keep])
    pending = pending[keep:]
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
PY
  else
    "$@" | grep -v '^::executing'
  fi
}
run_scan "$scanhost" "$plugin" open scan --output "$image" delete 2>"$work/scanhost.err" || {
  echo "ferrolin demo: the scan failed" >&2
  cat "$work/scanhost.err" >&2
  exit 1
}
end=$(date +%s.%N)

echo "== stage controller received $(wc -l <"$work/motor.log") lines; the moves:"
grep -o 'MA -\?[0-9]*' "$work/motor.log" | sed 's/^/   /'
python3 - "$image" "$start" "$end" <<'EOF'
import os, struct, sys
path, start, end = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
with open(path, "rb") as f:
    head = f.read(16)
    order = "<" if head[:2] == b"II" else ">"
    big = struct.unpack(order + "H", head[2:4])[0] == 43
    f.seek(struct.unpack(order + "Q", head[8:16])[0] if big else struct.unpack(order + "I", head[4:8])[0])
    count = struct.unpack(order + ("Q" if big else "H"), f.read(8 if big else 2))[0]
    tags = {}
    for _ in range(count):
        entry = f.read(20 if big else 12)
        tag, kind = struct.unpack(order + "HH", entry[:4])
        value = entry[12:] if big else entry[8:]
        tags[tag] = struct.unpack(order + ("H" if kind == 3 else "I"), value[:2 if kind == 3 else 4])[0]
width, height = tags.get(256), tags.get(257)
print("== the image: %s (%d x %d pixels, RGB, %.1f MB), whole run %.1f s"
      % (os.path.abspath(path), width, height, os.path.getsize(path) / 1e6, end - start))
EOF
