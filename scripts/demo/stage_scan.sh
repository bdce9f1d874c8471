# Shared by the demos that scan with a stage plug-in (scripts/demo/ferrolin.sh, gemmaris.sh): their
# start, the stage simulator on a pty, a scan through scanhost without the controller's command log, and a
# summary of the TIFF written. Sourced, not run, from the repository's root.

. scripts/demo/common.sh

# The start every stage demo shares: checks that <build>/bin/scanhost and <build>/plugins/<Plugin>.scanner
# are built (build is SCANNER_BUILD_DIR, default build), removes an earlier <build>/demo/<image file>,
# makes a scratch folder removed at exit, and starts the stage simulator on a pty linked as COM3 in the
# folder the plug-in lists its serial ports from. Sets build, scanhost, plugin, image and work.
stage_demo_prepare() {
  local name="$1" plugin_name="$2" image_file="$3"
  demo_require_build "$name" "$plugin_name"
  image="$build/demo/$image_file"
  rm -f "$image"

  work="$(mktemp -d "${TMPDIR:-/tmp}/$name-demo.XXXXXX")"
  trap 'stage_demo_cleanup "$work"' EXIT
  stage_demo_start_motor "$work" 3 "$name"
}

# Starts the stage controller simulator on a pty linked as COM<number> in <work>/ports and exports
# SCANNER_SERIAL_DIR; its pid is left in stage_sim_pid for stage_demo_cleanup.
stage_demo_start_motor() {
  local work="$1" com="$2" name="$3"
  export SCANNER_SERIAL_DIR="$work/ports"
  mkdir -p "$SCANNER_SERIAL_DIR"
  python3 sim/motor_sim.py --port-dir "$SCANNER_SERIAL_DIR" --com "$com" --log "$work/motor.log" \
    --time-scale 0.5 >"$work/motor.out" 2>&1 &
  stage_sim_pid=$!
  for _ in $(seq 100); do
    [ -e "$SCANNER_SERIAL_DIR/COM$com" ] && break
    sleep 0.1
  done
  [ -e "$SCANNER_SERIAL_DIR/COM$com" ] || {
    echo "$name demo: the stage simulator did not start" >&2
    cat "$work/motor.out" >&2
    exit 1
  }
}

# Writes a settings file: <file> key=value ... as the plug-ins' Configuration document.
stage_demo_write_settings() {
  local file="$1" pair
  shift
  {
    echo '<?xml version="1.0"?>'
    echo '<Configuration>'
    for pair in "$@"; do
      echo "    <parameter name=\"${pair%%=*}\" value=\"${pair#*=}\"/>"
    done
    echo '</Configuration>'
  } >"$file"
}

# Ends the stage simulator and removes <work>.
stage_demo_cleanup() {
  local work="$1"
  if [ -n "${stage_sim_pid:-}" ]; then
    kill "$stage_sim_pid" 2>/dev/null || true
    wait "$stage_sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

# Runs scanhost with the given arguments. The controller logs every text it sends ("::executing ..."),
# thousands per scan; the demo leaves them out. On a terminal scanhost still gets one (a pty), so it
# draws its progress bar. Ctrl-C reaches scanhost, and the filter stays until scanhost has ended, so
# the scan is cancelled as scanhost does it ("scan cancelled", no ".part" file left) and the demo
# ends with scanhost's status 130.
stage_demo_run_scan() {
  if [ -t 1 ]; then
    python3 - "$@" <<'PY'
import os, pty, re, signal, sys
pid, fd = pty.fork()
if pid == 0:
    import tty
    tty.setraw(1)  # no CR added before each LF: lines end in LF, the progress bar in CR
    os.execv(sys.argv[1], sys.argv[1:])
# scanhost has a terminal of its own, which the terminal's Ctrl-C does not reach: pass it on, and
# read on until scanhost has ended.
signal.signal(signal.SIGINT, lambda *_: os.kill(pid, signal.SIGINT))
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
    # The filter ignores Ctrl-C, which scanhost gets too, and ends when scanhost's output does; the
    # status is scanhost's.
    "$@" | (trap '' INT; exec grep --line-buffered -v '^::executing')
    return "${PIPESTATUS[0]}"
  fi
}

# Prints the size of the TIFF <image> and the time from <start> to <end> (seconds since the epoch).
stage_demo_describe_tiff() {
  python3 - "$1" "$2" "$3" <<'EOF'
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
        if tag == 258:  # bits per sample: three shorts, kept apart from the entry in a classic file
            fits = len(value) >= 6
            where = f.tell()
            if not fits:
                f.seek(struct.unpack(order + "I", value[:4])[0])
            tags[tag] = struct.unpack(order + "H", value[:2] if fits else f.read(2))[0]
            f.seek(where)
width, height, bits = tags.get(256), tags.get(257), tags.get(258)
print("== the image: %s (%d x %d pixels, RGB, %d bits a sample, %.1f MB), whole run %.1f s"
      % (os.path.abspath(path), width, height, bits, os.path.getsize(path) / 1e6, end - start))
EOF
}

# Scans with <plugin> through <scanhost> into <image>, then shows the moves the stage received and
# the image written; a failed scan shows scanhost's errors and ends the demo.
stage_demo_scan() {
  local name="$1" scanhost="$2" plugin="$3" image="$4" work="$5" start end
  local status=0
  start=$(date +%s.%N)
  stage_demo_run_scan "$scanhost" "$plugin" open scan --output "$image" delete 2>"$work/scanhost.err" || status=$?
  if [ "$status" = 130 ]; then
    echo "$name demo: cancelled with Ctrl-C; no image written" >&2
    exit 130
  elif [ "$status" != 0 ]; then
    echo "$name demo: the scan failed" >&2
    cat "$work/scanhost.err" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  echo "== stage controller received $(wc -l <"$work/motor.log") lines; the moves:"
  grep -o 'MA -\?[0-9]*' "$work/motor.log" | sed 's/^/   /'
  stage_demo_describe_tiff "$image" "$start" "$end"
}
