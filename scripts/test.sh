#!/usr/bin/env bash
# Builds and runs every test. Dialog tests get a virtual display through xvfb-run.
# Usage: scripts/test.sh [--sanitize=address|thread] [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
setup_args=()
ctest_args=()
for arg in "$@"; do
  case "$arg" in
    --sanitize=address) dir=build-asan; setup_args+=("$arg") ;;
    --sanitize=thread) dir=build-tsan; setup_args+=("$arg") ;;
    --sanitize=*) echo "test.sh: --sanitize takes address or thread" >&2; exit 2 ;;
    *) ctest_args+=("$arg") ;;
  esac
done

scripts/setup.sh "${setup_args[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

cd "$dir"
# -noreset: the server must not reset whenever its last client leaves, or a test that connects
# at that moment finds no display.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --output-on-failure -j "$(nproc)" --timeout 600 "${ctest_args[@]}"
