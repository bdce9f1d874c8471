#!/usr/bin/env bash
# Runs a command inside a private network namespace, where nothing it sends can leave the machine.
#
# Discovery broadcasts to 255.255.255.255 on every interface; on the machine's own network those
# datagrams would go out on the wire. Every test and demo that discovers runs through this script.
#
#   scripts/netns.sh [options] [--] COMMAND [ARGS...]
#
#   --lo ADDRESS          an extra address on lo (repeatable), e.g. --lo 127.0.0.2
#   --veth A:ADDR,B:ADDR  a veth pair A-B inside the namespace with these addresses (CIDR,
#                         e.g. v0:10.77.0.1/24,v1:10.77.0.2/24), both up; datagrams between local
#                         addresses are accepted on both ends
#   --hosts FILE          bind-mounted over /etc/hosts (default: a file of the run's own with
#                         "127.0.0.1 localhost" and "127.0.1.1 <hostname>", as Debian writes it)
#   --hostname NAME       the namespace's host name (default corvelle-netns)
#
# Inside: new network, mount, UTS and PID namespaces (unshare --net --mount --uts --pid --fork
# --mount-proc), lo up with 127.0.0.1 (and ::1 when IPv6 is on), no other interface unless asked,
# the environment variable SCANNER_PRIVATE_NETNS=1. Any address may be used inside; the command and
# everything it starts end when the namespace ends. The command's exit status is the script's.
#
#   scripts/netns.sh --here [--lo ADDRESS]... [--veth A:ADDR,B:ADDR]
#
# adds addresses or a veth pair to the namespace it runs in, only inside one (a test that needs
# two interfaces asks for them itself, so its neighbours keep the plain namespace).
#
# Needs root (or user namespaces) and unshare (util-linux) and ip (iproute2). When the namespace
# cannot be made the script prints "SKIP: <reason>" and exits 77 (ctest: SKIP_RETURN_CODE 77);
# with CI=true it prints "FAIL: <reason>" and exits 1 instead, so a missing namespace never passes.
#
# A gtest program that needs the namespace calls RunInPrivateNetwork (tests/common/private_network.h)
# first thing in main: it re-runs the whole program through this script.
set -euo pipefail

unavailable() {
  if [ "${CI:-}" = "true" ]; then
    echo "FAIL: private network namespace unavailable: $*" >&2
    exit 1
  fi
  echo "SKIP: private network namespace unavailable: $*" >&2
  exit 77
}

add_lo() {
  local address="$1"
  case "$address" in */*) ;; *) address="$address/8" ;; esac
  ip addr add "$address" dev lo || unavailable "cannot add $address to lo"
}

add_veth() {
  local first="${1%%,*}" second="${1#*,}" end
  ip link add "${first%%:*}" type veth peer name "${second%%:*}" || unavailable "cannot make a veth pair"
  for end in "$first" "$second"; do
    ip addr add "${end#*:}" dev "${end%%:*}"
    ip link set "${end%%:*}" up
    # Both ends are this machine's own: without accept_local a datagram from one local address
    # arriving on the other end is dropped as a martian.
    echo 1 >"/proc/sys/net/ipv4/conf/${end%%:*}/accept_local"
    echo 0 >"/proc/sys/net/ipv4/conf/${end%%:*}/rp_filter"
  done
}

if [ "${1:-}" = "--inside" ] || [ "${1:-}" = "--here" ]; then
  mode="$1"
  shift
  if [ "$mode" = "--here" ] && [ "${SCANNER_PRIVATE_NETNS:-}" != "1" ]; then
    echo "netns.sh: --here changes the current network namespace; only inside a private one" >&2
    exit 2
  fi
  [ "$mode" = "--inside" ] && { ip link set lo up || unavailable "cannot bring lo up"; }
  hosts=""
  own_hosts=""
  hostname_text="corvelle-netns"
  while [ $# -gt 0 ]; do
    case "$1" in
      --lo) add_lo "$2"; shift 2 ;;
      --veth) add_veth "$2"; shift 2 ;;
      --hosts) hosts="$2"; shift 2 ;;
      --hostname) hostname_text="$2"; shift 2 ;;
      --) shift; break ;;
      *) break ;;
    esac
  done
  [ "$mode" = "--here" ] && exit 0
  hostname "$hostname_text" || unavailable "cannot set the host name"
  if [ -z "$hosts" ]; then
    hosts="$(mktemp /tmp/netns-hosts.XXXXXX)"
    own_hosts=1
    printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' "$hostname_text" >"$hosts"
  fi
  mount --bind "$hosts" /etc/hosts || unavailable "cannot bind-mount a hosts file over /etc/hosts"
  # The mount keeps the file; the name is not needed any more.
  [ -n "$own_hosts" ] && rm -f "$hosts"
  export SCANNER_PRIVATE_NETNS=1
  # The shell stays PID 1 of the namespace and reaps what the command leaves behind.
  status=0
  "$@" || status=$?
  exit "$status"
fi

[ $# -gt 0 ] || { echo "usage: scripts/netns.sh [--lo ADDRESS]... [--veth A:ADDR,B:ADDR] [--hosts FILE] [--hostname NAME] [--] COMMAND [ARGS...]" >&2; exit 2; }
command -v unshare >/dev/null || unavailable "unshare not found (install util-linux)"
command -v ip >/dev/null || unavailable "ip not found (install iproute2)"
namespaces=(--net --mount --uts --pid --fork --mount-proc)
probe="$(unshare "${namespaces[@]}" true 2>&1)" || unavailable "unshare failed: $probe"
# --kill-child: when this script is killed (a test's time-out), everything inside ends with it.
exec unshare "${namespaces[@]}" --kill-child "$0" --inside "$@"
