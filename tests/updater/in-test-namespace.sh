#!/bin/sh
# in-test-namespace.sh <update host> <program> [arguments...]
# Runs a test program as root of its own user, network and mount namespaces: the loopback link
# up and a hosts file that names the update host as 127.0.0.1. So the program can serve HTTPS on
# port 443 of its own loopback and reach it under the update host's name, exactly as the real
# client reaches the real host, without touching the machine's network or files. The program
# may also make read-only bind mounts there.
#
# The namespace has its own /tmp/.X11-unix as well. An X server listens on an abstract socket,
# which belongs to the network namespace, and on a path in that folder, which otherwise belongs
# to the machine: an X server started in here would take the path of a display number that an X
# server outside uses and remove it when it ends, leaving that server reachable by its abstract
# socket only. Only the socket of the display named in DISPLAY is carried in, so that programs in
# here reach it by its path (its abstract socket is in the other namespace).
#
# No proxy setting reaches the programs in here: the update host is on this loopback only.
set -eu
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY ftp_proxy FTP_PROXY \
  no_proxy NO_PROXY
host=$1
shift
exec unshare --user --map-root-user --net --mount sh -c '
  set -eu
  ip link set lo up
  hosts=$(mktemp)
  printf "127.0.0.1 localhost\n::1 localhost\n127.0.0.1 %s\n" "$0" >"$hosts"
  mount --bind "$hosts" /etc/hosts
  rm -f "$hosts"
  [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
  machine_x11=$(mktemp -d)
  mount --bind /tmp/.X11-unix "$machine_x11"
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
  case ${DISPLAY:-} in
    :*)
      number=${DISPLAY#:}
      number=${number%%.*}
      if [ -S "$machine_x11/X$number" ]; then
        : >"/tmp/.X11-unix/X$number"
        mount --bind "$machine_x11/X$number" "/tmp/.X11-unix/X$number"
      fi
      ;;
  esac
  umount "$machine_x11"
  rmdir "$machine_x11"
  exec "$@"
' "$host" "$@"
