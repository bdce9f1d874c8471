#!/usr/bin/env bash
# The main job: a scan through scanhost on simulated hardware.
# Usage: scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

for plugin in Ferrolin Gemmaris Corvelle Plenart Halvisto Lintaro; do
  echo "== $plugin"
  build/bin/scanhost "build/plugins/$plugin.scanner" info
done
