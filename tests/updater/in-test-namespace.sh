#!/bin/sh
# in-test-namespace.sh <update host> <program> [arguments...]
# Runs a test program as root of its own user, network and mount namespaces: the loopback link
# up and a hosts file that names the update host as 127.0.0.1. So the program can serve HTTPS on
# port 443 of its own loopback and reach it under the update host's name, exactly as the real
# client reaches the real host, without touching the machine's network or files. The program
# may also make read-only bind mounts there.
set -eu
host=$1
shift
exec unshare --user --map-root-user --net --mount sh -c '
  set -eu
  ip link set lo up
  hosts=$(mktemp)
  printf "127.0.0.1 localhost\n::1 localhost\n127.0.0.1 %s\n" "$0" >"$hosts"
  mount --bind "$hosts" /etc/hosts
  rm -f "$hosts"
  exec "$@"
' "$host" "$@"
