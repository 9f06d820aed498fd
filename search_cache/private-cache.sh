#!/bin/sh
# private-cache.sh LIBDIR COMMAND [ARG...]
#
# Runs COMMAND with a loader cache in which LIBDIR is registered, next to the machine's own
# directories, without changing the machine. Registering a directory for real (a file in
# /etc/ld.so.conf.d/ and `ldconfig`) rewrites /etc/ld.so.cache for every process; here:
#   1. a private mount namespace (unshare -m) holds every mount below, so they vanish with
#      the process;
#   2. ldconfig's auxiliary cache directory is covered by an empty temporary one, since
#      ldconfig writes /var/cache/ldconfig/aux-cache even when given another cache file;
#   3. `ldconfig -C FILE -f CONF` builds a cache file from CONF (LIBDIR, then the machine's
#      /etc/ld.so.conf); -X leaves the links in those directories alone;
#   4. that file is bind-mounted over /etc/ld.so.cache, where the loader reads its cache.
# COMMAND starts in the current working directory. Needs root (mounts).
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 LIBDIR COMMAND [ARG...]" >&2
    exit 2
fi
libdir=$(cd "$1" && pwd)
shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/aux"
printf '%s\ninclude /etc/ld.so.conf\n' "$libdir" >"$work/ld.so.conf"

unshare -m sh -c '
    set -e
    work=$1
    shift
    if [ -d /var/cache/ldconfig ]; then
        mount --bind "$work/aux" /var/cache/ldconfig
    fi
    ldconfig -X -C "$work/ld.so.cache" -f "$work/ld.so.conf"
    mount --bind "$work/ld.so.cache" /etc/ld.so.cache
    exec "$@"
' private-cache "$work" "$@"
