#!/bin/sh
# Runs a test program in network and mount namespaces of its own: a loopback interface only, and
# mounts (over /etc/hosts, /etc/resolv.conf) that no other process sees. The program is told the
# namespaces it came from, so that it can check where it runs before it changes anything; where no
# namespace can be made it runs as it is and decides itself (skip, or fail in CI).
# Usage: in_private_network.sh PROGRAM [ARGS...]   (CMake: scanner_add_test(... LAUNCHER <this>))
outer="SCANNER_OUTER_NET_NS=$(readlink /proc/self/ns/net) SCANNER_OUTER_MNT_NS=$(readlink /proc/self/ns/mnt)"
for user in "" "--user --map-root-user"; do
  # shellcheck disable=SC2086  # the options are meant to split
  if unshare $user --net --mount true 2>/dev/null; then
    exec unshare $user --net --mount -- env $outer "$@"
  fi
done
exec env SCANNER_NO_PRIVATE_NETWORK="unshare --net --mount is refused here (needs root or user namespaces)" "$@"
