#!/usr/bin/env bash
# Installs the Debian packages the project needs (only what is missing), then configures and builds.
# Usage: scripts/setup.sh [--no-build] [--sanitize=address|thread] [--fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
sanitize=""
fuzz=0
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    --sanitize=*) sanitize="${arg#--sanitize=}" ;;
    --fuzz) fuzz=1 ;;
    *) echo "setup.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

# libwxgtk3.2-dev brings wxWidgets' property grid too (Lintaro's dialog), beside the core and base libraries.
packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.74-dev libboost-thread1.74-dev libboost-regex1.74-dev libboost-filesystem1.74-dev
  libboost-program-options1.74-dev libboost-system1.74-dev libboost-date-time1.74-dev
  libtinyxml2-dev libwxgtk3.2-dev libtiff-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth socat python3 binutils
  iproute2 util-linux
)
[ "$fuzz" = 1 ] && packages+=(clang libclang-rt-14-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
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

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 \
  "${extra[@]}" >/dev/null
echo "setup: building in $dir"
if ! cmake --build "$dir" -j "$(nproc)" >"$dir/build.log" 2>&1; then
  grep -E -A5 'error:|FAILED:' "$dir/build.log" | head -n 60 >&2
  echo "setup: the build failed; the whole log is $dir/build.log" >&2
  exit 1
fi
