#!/usr/bin/env bash
# Demo: Halvisto receives one raw image (2000 lines of 7296 pixels) from the simulated camera endpoint
# on a loopback address and writes it as a TIFF. Run through scripts/demo.sh halvisto
# (SCANNER_BUILD_DIR picks another build folder, default build).
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${SCANNER_BUILD_DIR:-build}"
address=127.0.0.44
log="$(mktemp -t halvisto-camera.XXXXXX.log)"
python3 sim/camera_endpoint.py --host "$address" --port 65344 --script exact --bytes $((2000 * 21888)) --once \
  >"$log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -f "$log"' EXIT

for _ in $(seq 100); do
  grep -q listening "$log" && break
  kill -0 "$sim" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
echo "camera endpoint simulator: $(head -n 1 "$log")"

HALVISTO_CAMERA_HOST="$address" "$build/bin/scanhost" "$build/plugins/Halvisto.scanner" scan --output halvisto.tiff delete

sleep 0.2
echo "camera endpoint simulator reported:"
sed 's/^/  /' "$log"
echo "image: $(pwd)/halvisto.tiff"
