#!/usr/bin/env bash
# The main job: a scan through scanhost on simulated hardware.
# Usage: scripts/demo.sh [ferrolin|gemmaris|halvisto]   (default: ferrolin)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

which="${1:-ferrolin}"
if [ -x "scripts/demo/$which.sh" ]; then
  exec "scripts/demo/$which.sh"
fi
if [ "$which" != ferrolin ]; then
  echo "demo.sh: no demo named '$which' (scripts/demo/*.sh)" >&2
  exit 2
fi
# No scanning demo yet: show what each plug-in answers.
for plugin in Ferrolin Gemmaris Corvelle Plenart Halvisto Lintaro; do
  echo "== $plugin"
  build/bin/scanhost "build/plugins/$plugin.scanner" info
done
