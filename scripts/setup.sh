#!/usr/bin/env bash
# Installs the Debian packages the project needs (only what is missing), then configures (once) and builds.
# Usage: scripts/setup.sh [--no-build] [--sanitize=address|thread] [--fuzz] [--lint]
# --lint: clang too, and build/ configured but not built (what scripts/lint.sh needs).
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
sanitize=""
fuzz=0
lint=0
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    --sanitize=*) sanitize="${arg#--sanitize=}" ;;
    --fuzz) fuzz=1 ;;
    --lint) lint=1 ;;
    *) echo "setup.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

# libwxgtk3.2-dev brings wxWidgets' property grid too (Lintaro's dialog), beside the core and base libraries.
packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.74-dev libboost-thread1.74-dev libboost-regex1.74-dev libboost-filesystem1.74-dev
  libboost-program-options1.74-dev libboost-system1.74-dev libboost-date-time1.74-dev
  libtinyxml2-dev libwxgtk3.2-dev libgtk-3-dev libtiff-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth socat python3 binutils
  iproute2 util-linux
)
[ "$fuzz" = 1 ] && packages+=(clang libclang-rt-14-dev)
[ "$lint" = 1 ] && packages+=(clang)

installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '/ install ok installed$/ {print $1}' || true)"
missing=()
for p in "${packages[@]}"; do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ "$build" = 1 ] || exit 0

case "$sanitize" in
  "") dir=build; extra=() ;;
  address) dir=build-asan; extra=(-DSCANNER_SANITIZE=address) ;;
  thread) dir=build-tsan; extra=(-DSCANNER_SANITIZE=thread) ;;
  *) echo "setup.sh: --sanitize takes address or thread" >&2; exit 2 ;;
esac
if [ "$fuzz" = 1 ]; then
  dir=build-fuzz; extra=(-DSCANNER_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi

# Configured once; after that the build itself runs CMake again when a CMake file has changed.
if [ ! -f "$dir/build.ninja" ]; then
  echo "setup: configuring $dir"
  mkdir -p "$dir"
  if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 \
    "${extra[@]}" >"$dir/configure.log" 2>&1; then
    tail -n 30 "$dir/configure.log" >&2
    echo "setup: configuring failed; the whole log is $dir/configure.log" >&2
    exit 1
  fi
fi
[ "$lint" = 1 ] && exit 0

# Shows that the build goes on, until it is ended with TERM: ninja's status line on a terminal,
# otherwise a dot a minute.
show_progress() {
  local log="$1" ticks=0 width=79 line
  if [ -t 1 ]; then
    width=$(($(tput cols 2>/dev/null || echo 80) - 1))
  fi
  trap 'if [ -t 1 ]; then printf "\r%*s\r" "$width" ""; elif [ "$ticks" -ge 300 ]; then echo; fi; exit 0' TERM
  while :; do
    sleep 0.2
    ticks=$((ticks + 1))
    if [ -t 1 ]; then
      line="$(tail -n 20 "$log" 2>/dev/null | grep -o '^\[[0-9]*/[0-9]*\].*' | tail -n 1 || true)"
      printf '\r%-*.*s' "$width" "$width" "$line"
    elif [ $((ticks % 300)) -eq 0 ]; then
      printf '.'
    fi
  done
}

echo "setup: building in $dir (log: $dir/build.log)"
start=$SECONDS
: >"$dir/build.log"
show_progress "$dir/build.log" &
progress=$!
trap 'kill "$progress" 2>/dev/null || true' EXIT
built=1
cmake --build "$dir" -j "$(nproc)" >"$dir/build.log" 2>&1 || built=0
kill "$progress" 2>/dev/null || true
wait "$progress" 2>/dev/null || true
if [ "$built" = 0 ]; then
  grep -E -A5 'error:|FAILED:' "$dir/build.log" | head -n 60 >&2
  echo "setup: the build failed; the whole log is $dir/build.log" >&2
  exit 1
fi
echo "setup: $dir is ready ($((SECONDS - start)) s)"
