#!/usr/bin/env bash
# Demo: Corvelle finds the simulated scanner device by broadcast, drives its stage through the device's
# relay and receives the scan's 2756 lines on the pixel channel, then writes build/demo/corvelle.tiff.
# Everything runs inside a private network namespace (scripts/netns.sh), so the broadcast never leaves
# the machine. Run through scripts/demo.sh corvelle (SCANNER_BUILD_DIR picks another build folder,
# default build).
set -euo pipefail
cd "$(dirname "$0")/../.."

. scripts/demo/common.sh
demo_require_build corvelle Corvelle
image="$build/demo/corvelle.tiff"

if [ "${SCANNER_PRIVATE_NETNS:-}" != "1" ]; then
  exec scripts/netns.sh -- "$0" "$@"
fi

rm -f "$image"
work="$(mktemp -d -t corvelle-demo.XXXXXX)"
sim=""
cleanup() {
  if [ -n "$sim" ]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A 10 mm travel at 80 mm/s and 22,050 lines/s: 2756 lines. The stage moves eight times slower than
# it would, so the state changes can be followed.
settings="$work/programdata/Kelmaris/Torvanel"
mkdir -p "$settings"
cat >"$settings/Verdane.xml" <<'XML'
<?xml version="1.0"?>
<Configuration>
    <parameter name="motorpresent" value="1"/>
    <parameter name="startpos" value="20"/>
    <parameter name="stoppos" value="30"/>
    <parameter name="placepos" value="0"/>
    <parameter name="vmotion" value="80"/>
    <parameter name="linespersec" value="22050"/>
    <parameter name="ccdresolution" value="100"/>
</Configuration>
XML

python3 sim/corvelle_device.py --log "$work/device.log" --time-scale 8 --pixel-pace stage >"$work/device.out" 2>&1 &
sim=$!
for _ in $(seq 100); do
  grep -q " ready " "$work/device.log" 2>/dev/null && break
  kill -0 "$sim" 2>/dev/null || { cat "$work/device.out" >&2; exit 1; }
  sleep 0.1
done
echo "scanner device simulator: $(grep ' ready ' "$work/device.log" | cut -d' ' -f2-)"

PROGRAMDATA="$work/programdata" "$scanhost" "$plugin" open scan --output "$image" delete

sleep 0.2
echo "the device received:"
echo "  discovery requests: $(grep -c ' udp ' "$work/device.log" || true)"
echo "  stage texts through the relay: $(grep ' relay ' "$work/device.log" | grep -vc ' relay PR MV$' || true)" \
  "(moves: $(grep ' relay MA ' "$work/device.log" | cut -d' ' -f3- | paste -sd, - | sed 's/,/, /g')), and" \
  "$(grep -c ' relay PR MV$' "$work/device.log" || true) motion queries"
echo "  camera calls: $(grep ' call CCamera' "$work/device.log" | cut -d' ' -f3 | uniq -c | awk '{printf "%s x%s, ", $2, $1}' | sed 's/, $//')"
echo "  pixel channel: $(grep ' pixels ' "$work/device.log" | grep -v listening | cut -d' ' -f3- | paste -sd';' - | sed 's/;/; /g')"
echo "image: $(cd "$(dirname "$image")" && pwd)/$(basename "$image")"
