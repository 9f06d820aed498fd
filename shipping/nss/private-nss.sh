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
# CONF checked before anything is mounted or run.
if [ -d "$1" ]; then
    echo "$0: $1 is a directory, not a file: give the file to use as nsswitch.conf" >&2
    exit 2
fi
[ -f "$1" ] || { echo "$0: $1: no such file (CONF is the file to use as nsswitch.conf)" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
    echo "$0: needs root (a private mount namespace and a bind mount): sudo $0 $*" >&2
    exit 2
fi
dir=$(cd "$(dirname "$1")" && pwd) || exit 2
conf=$dir/$(basename "$1")
shift
exec unshare -m sh -c 'mount --bind "$1" /etc/nsswitch.conf && shift && exec "$@"' \
    private-nss "$conf" "$@"
