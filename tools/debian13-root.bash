# The Debian 13 root of tools/check-debian13 and running commands in it; sourced by
# tools/check-debian13 and abi_releases/across-releases (it defines, it runs nothing). The
# caller defines say and die and runs as root; see tools/check-debian13 for the namespaces.
#
#   make_root                 make the root once (debootstrap), reuse it after that
#   in_root COMMAND [ARG...]  run COMMAND in the root, in namespaces of its own

# The root is kept below $XDG_CACHE_HOME, or $HOME/.cache (sudo sets HOME; env -i does not).
if [ -z "${XDG_CACHE_HOME:-}" ] && [ -z "${HOME:-}" ]; then
  die "HOME is not set: set HOME (or XDG_CACHE_HOME); the Debian 13 root is kept in its .cache/linkdemo/debian13"
fi
cache=${XDG_CACHE_HOME:-$HOME/.cache}/linkdemo/debian13
root=$cache/root
mirror=http://deb.debian.org/debian

# The root file system, once.
make_root() {
if [ ! -e "$cache/complete" ]; then
  # debootstrap comes with `make deps`; on a machine without it, it is installed here.
  if ! command -v debootstrap >/dev/null; then
    say "installing debootstrap (apt-get)"
    { DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        debootstrap >/dev/null; } ||
      die "could not install debootstrap: run \`make deps\` (as root), which installs it"
  fi
  [ -e /usr/share/debootstrap/scripts/trixie ] ||
    die "this debootstrap does not know trixie; install a newer debootstrap (bookworm-backports)"
  rm -rf "$root"
  mkdir -p "$cache"
  say "making a Debian 13 root in $root (debootstrap, a few minutes)"
  start=$SECONDS
  debootstrap --variant=minbase --include=make,git trixie "$root" "$mirror" \
    > "$cache/debootstrap.log" 2>&1 ||
    die "debootstrap failed; see $cache/debootstrap.log"
  touch "$cache/complete"
  say "root made in $((SECONDS - start)) s"
fi
}

# Runs "$@" in the root, inside the namespaces described in tools/check-debian13. unshare runs in the
# foreground, so that it and everything under it keep the default handling of SIGINT (a
# shell script's background jobs ignore it, and so would make and pytest); a helper in the
# background writes the user namespace's id maps once unshare has entered it, and until
# then the process inside waits on a pipe.
# map_ids GATE SHELL: SHELL is the process id of the shell that starts unshare ($BASHPID,
# which differs from $$ in a subshell such as a command substitution).
map_ids() {
  local gate=$1 shell=$2 pid=
  until [ -n "$pid" ] &&
      [ "$(readlink "/proc/$pid/ns/user")" != "$(readlink /proc/self/ns/user)" ]; do
    sleep 0.05
    pid=$(pgrep -P "$shell" -x unshare) || pid=
  done
  echo '0 0 4294967295' > "/proc/$pid/uid_map"
  echo '0 0 4294967295' > "/proc/$pid/gid_map"
  echo go > "$gate/go"
}

in_root() {
  local gate helper status self tmp=${TMPDIR:-/tmp}
  # The gate is made in TMPDIR where that is a directory, in /tmp otherwise.
  [ -d "$tmp" ] || tmp=/tmp
  gate=$(mktemp -d "$tmp/in-root.XXXXXX") && mkfifo "$gate/go" || {
    say "cannot make a temporary directory in $tmp: set TMPDIR to a writable directory" >&2
    [ -z "${gate:-}" ] || rm -rf "$gate"
    return 2
  }
  # $BASHPID taken here: in the background job it would be the job's own.
  self=$BASHPID
  map_ids "$gate" "$self" &
  helper=$!
  status=0
  unshare --user --mount --propagation private --pid --fork --kill-child -- \
    bash -c '
      read -r _ < "$1"
      root=$2; shift 2
      # The root becomes a mount point and then the root of this mount namespace
      # (pivot_root, not chroot): inside it, `unshare -m` can make its mounts private and
      # `unshare --user` can make a nested user namespace, as on a machine of its own.
      mount --bind "$root" "$root"
      mount -t proc proc "$root/proc"
      mount -t binfmt_misc binfmt_misc "$root/proc/sys/fs/binfmt_misc"
      mount --rbind /sys "$root/sys"
      mount --rbind /dev "$root/dev"
      mount -t tmpfs tmpfs "$root/tmp"
      cd "$root"
      pivot_root . mnt
      umount -l /mnt
      exec /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
    ' in-root "$gate/go" "$root" "$@" || status=$?
  kill "$helper" 2>/dev/null || true
  wait "$helper" 2>/dev/null || true
  rm -rf "$gate"
  return "$status"
}

