#!/bin/sh
# private-cache.sh LIBDIR COMMAND [ARG...]
#
# Runs COMMAND with a loader cache in which LIBDIR is registered, next to the machine's own
# directories, without changing the machine. Registering a directory for real (a file in
# /etc/ld.so.conf.d/ and `ldconfig`) rewrites /etc/ld.so.cache for every process; here:
#   1. a private mount namespace (unshare -m) holds every mount below, so they vanish with
#      the process;
#   2. a memory file system (tmpfs) is mounted over /var/cache/ldconfig, where ldconfig
#      writes its auxiliary cache even when given another cache file. Where that directory
#      does not exist, the tmpfs covers /var/cache (or /var) instead: ldconfig would create
#      the directory on the machine's disk. The configuration and the new cache are written
#      to the same tmpfs, so nothing of this run is ever on disk;
#   3. `ldconfig -C FILE -f CONF` builds a cache file from CONF (LIBDIR, then the machine's
#      /etc/ld.so.conf); -X leaves the links in those directories alone;
#   4. that file is bind-mounted over /etc/ld.so.cache, where the loader reads its cache;
#      the tmpfs is then detached from /var, so COMMAND sees the machine's /var unchanged
#      (the bind mount keeps the file).
# Nothing is made outside the namespace: an interrupted run, even by SIGKILL, leaves no
# file behind. COMMAND starts in the current working directory. Needs root (mounts).
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 LIBDIR COMMAND [ARG...]" >&2
    exit 2
fi
# A mount namespace of its own needs root (CAP_SYS_ADMIN): say so in one line, before
# anything is made, rather than unshare's bare "Operation not permitted".
if ! refused=$(unshare -m true 2>&1); then
    if [ "$(id -u)" -ne 0 ]; then
        echo "$0: run it as root: sudo $0 LIBDIR COMMAND..." >&2
    else
        echo "$0: cannot make a private mount namespace: $refused" >&2
    fi
    exit 1
fi

libdir=$(cd "$1" && pwd)
shift
case $libdir in
    *'
'*) echo "$0: a line break in the directory name cannot go into ld.so.conf" >&2
        exit 2 ;;
esac

exec unshare -m sh -c '
    set -eu
    libdir=$1
    shift
    scratch=
    for dir in /var/cache/ldconfig /var/cache /var; do
        if [ -d "$dir" ]; then
            scratch=$dir
            break
        fi
    done
    if [ -z "$scratch" ]; then
        echo "private-cache.sh: no /var to hide ldconfig'"'"'s auxiliary cache under" >&2
        exit 1
    fi
    mount -t tmpfs -o mode=0755,size=16m private-cache "$scratch"
    printf "%s\ninclude /etc/ld.so.conf\n" "$libdir" >"$scratch/ld.so.conf"
    ldconfig -X -C "$scratch/ld.so.cache" -f "$scratch/ld.so.conf"
    mount --bind "$scratch/ld.so.cache" /etc/ld.so.cache
    umount -l "$scratch"
    exec "$@"
' private-cache "$libdir" "$@"
