#!/bin/sh
# private-nss.sh CONF COMMAND [ARG...]
#
# Runs COMMAND with CONF in place of /etc/nsswitch.conf, without changing the machine: a
# private mount namespace (unshare -m) holds a bind mount of CONF over /etc/nsswitch.conf,
# and the mount vanishes with the process. COMMAND starts in the current working
# directory. Needs root (mounts).
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 CONF COMMAND [ARG...]" >&2
    exit 2
fi
conf=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ -f "$conf" ] || { echo "$0: $1: no such file" >&2; exit 2; }
shift
exec unshare -m sh -c 'mount --bind "$1" /etc/nsswitch.conf && shift && exec "$@"' \
    private-nss "$conf" "$@"
