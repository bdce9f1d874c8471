#!/usr/bin/env bash
# The first and the second scan of a fresh scanhost, for both grabber plug-ins, at several line rates,
# on a quiet machine and beside busy loops: how many of them failed and how many lines they lost.
#
# Each run is one process, `scanhost <plug-in> open scan scan delete`, without the stage (a 40 mm travel
# at 80 mm/s, lines of 7,296 pixels): its first scan is the first of a freshly opened scanner, its
# second runs in the same process (scanhost runs it only when the first succeeded). Gemmaris sums its
# lines to 100 dpi (157 output lines).
#
# Usage: bench/grabber/first_scan_matrix.sh [--runs N] [--rates "22050 44100 88200"] [--loads "0 4"]
#                                           [--plugins "Ferrolin Gemmaris"]
#   --loads   busy loops (one shell loop each) running beside the scans; 0 is a quiet machine
# SCANNER_BUILD_DIR picks the build folder (default build). Prints one line per plug-in, rate and load.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The demos' settings writer (stage_demo_write_settings).
. scripts/demo/stage_scan.sh

runs=10
rates="22050 44100 88200"
loads="0 4"
plugins="Ferrolin Gemmaris"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --rates) rates="$2"; shift 2 ;;
    --loads) loads="$2"; shift 2 ;;
    --plugins) plugins="$2"; shift 2 ;;
    *) echo "first_scan_matrix.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

build="${SCANNER_BUILD_DIR:-build}"
scanhost="$build/bin/scanhost"
for file in "$scanhost" "$build/plugins/Ferrolin.scanner" "$build/plugins/Gemmaris.scanner"; do
  [ -e "$file" ] || { echo "first_scan_matrix.sh: $file is missing; build first" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/first-scan-matrix.XXXXXX")"
busy_pids=()
stop_busy_loops() {
  local pid
  for pid in "${busy_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  busy_pids=()
}
trap 'stop_busy_loops; rm -rf "$work"' EXIT

start_busy_loops() {
  local i
  for ((i = 0; i < $1; i++)); do
    (while :; do :; done) &
    busy_pids+=("$!")
  done
}

# One run's settings, grabbers and drive folder: <plug-in> <line rate> <folder>.
prepare_run() {
  local plugin="$1" rate="$2" dir="$3" file
  mkdir -p "$dir/programdata/Kelmaris/Torvanel" "$dir/drive_c/temp" "$dir/drive_c/kelmaris/QvApi"
  # Gemmaris's grabber setting file: its content is the vendor's business, a placeholder will do.
  echo "placeholder: no grabber setting" >"$dir/drive_c/kelmaris/QvApi/Gemmaris.xml"
  if [ "$plugin" = Gemmaris ]; then file=gemmarisset.xml; else file=ferrolinset.xml; fi
  stage_demo_write_settings "$dir/programdata/Kelmaris/Torvanel/$file" \
    motorpresent=0 startpos=0 stoppos=40 vmotion=80 linespersec="$rate" ccdresolution=100
}

# The lines a failed scan's text says were lost ("did not deliver N of M lines"); "?" for another failure.
lost_lines() {
  local text
  text="$(grep -o 'did not deliver [0-9]* of' <<<"$1" | head -n 1 || true)"
  if [ -n "$text" ]; then
    text="${text#did not deliver }"
    echo "${text% of}"
  else
    echo "?"
  fi
}

printf '%-9s %7s %5s | %-34s | %-34s\n' plug-in lines/s busy "first scan: failed, lines lost" \
  "second scan: failed/ran, lines lost"
for plugin in $plugins; do
  for rate in $rates; do
    for load in $loads; do
      start_busy_loops "$load"
      first_failed=0 first_lost="" second_ran=0 second_failed=0 second_lost=""
      for ((run = 1; run <= runs; run++)); do
        dir="$work/run"
        rm -rf "$dir"
        prepare_run "$plugin" "$rate" "$dir"
        devices=1
        [ "$plugin" = Gemmaris ] && devices=2
        output="$(env -u ALLUSERSPROFILE PROGRAMDATA="$dir/programdata" SCANNER_DRIVE_C="$dir/drive_c" \
          SCANNER_SERIAL_DIR="$dir" SCANNER_MV_DEVICES="$devices" SCANNER_MV_WIDTH=7296 \
          SCANNER_MV_BLOCK_LINES=32 SCANNER_MV_LINE_RATE="$rate" \
          "$scanhost" "$build/plugins/$plugin.scanner" open scan scan delete 2>&1 || true)"
        # The scans' outcomes in order: "scan finished ..." or "scan failed ...".
        outcomes="$(grep -o '^scan \(finished\|failed\)' <<<"$output" || true)"
        first="$(sed -n 1p <<<"$outcomes")"
        second="$(sed -n 2p <<<"$outcomes")"
        if [ "$first" != "scan finished" ]; then
          first_failed=$((first_failed + 1))
          first_lost+="$(lost_lines "$output") "
        elif [ -n "$second" ]; then
          second_ran=$((second_ran + 1))
          if [ "$second" != "scan finished" ]; then
            second_failed=$((second_failed + 1))
            second_lost+="$(lost_lines "$output") "
          fi
        fi
      done
      stop_busy_loops
      printf '%-9s %7s %5s | %2d of %-2d %-25s | %2d of %-2d %-25s\n' "$plugin" "$rate" "$load" \
        "$first_failed" "$runs" "${first_lost:--}" "$second_failed" "$second_ran" "${second_lost:--}"
    done
  done
done
