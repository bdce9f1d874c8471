#!/usr/bin/env bash
# Demo: Halvisto receives one raw image (2000 lines of 7296 pixels) from the simulated camera endpoint
# on a loopback address of its own and writes it as build/demo/halvisto.tiff. Run through
# scripts/demo.sh halvisto (SCANNER_BUILD_DIR picks another build folder, default build).
set -euo pipefail
cd "$(dirname "$0")/../.."

. scripts/demo/common.sh
demo_require_build halvisto Halvisto
image="$build/demo/halvisto.tiff"
rm -f "$image"

# Halvisto's port is fixed (65344): an address of 127.0.0.0/8 picked at random keeps two demos, or a
# demo and a test, on one machine apart.
address="127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))"
log="$(mktemp "${TMPDIR:-/tmp}/halvisto-camera.XXXXXX")"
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

HALVISTO_CAMERA_HOST="$address" "$scanhost" "$plugin" scan --output "$image" delete

sleep 0.2
echo "camera endpoint simulator reported:"
sed 's/^/  /' "$log"
echo "image: $(cd "$(dirname "$image")" && pwd)/$(basename "$image")"
