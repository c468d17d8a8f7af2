#!/usr/bin/env bash
# Runs a command in a fresh minimal Debian 12 root, the way a new user would
# run the README's commands on a new machine:
#
#   scripts/fresh-debian.sh [--keep] [--refresh] [--name NAME] COMMAND...
#
#   scripts/fresh-debian.sh scripts/run-sample.sh
#   scripts/fresh-debian.sh --keep 'apt-get update && apt-get install -y python3-venv &&
#                                   python3 -m venv v && v/bin/pip --version'
#
# The root is made with `debootstrap --variant=minbase` from the Debian mirror
# that this machine's apt uses, and holds a clean `git clone` of this
# repository's HEAD commit in /root/zolt (uncommitted changes are NOT part of
# the run). COMMAND, a shell command line (several arguments are joined with
# spaces), runs there as root with bash, in /root/zolt, with no standard input
# and a clean environment (PATH, HOME, LANG=C.UTF-8, USER, LOGNAME, SHELL and
# any proxy variables). It sees its own /proc, /sys (read-only), /dev,
# /dev/pts, /dev/shm and a /tmp that allows device nodes, this machine's
# /etc/resolv.conf and /etc/hosts, and its locally added certificate
# authorities in /usr/local/share/ca-certificates (trusted once the command
# installs ca-certificates). All of it runs in mount and PID namespaces of its
# own; the namespaces and the root are removed at the end, also on failure or
# interrupt.
#
# Prints the command's output and exits with its status (125 when the root
# could not be made).
#
# Options:
#   --keep       keep the root afterwards (its path is printed) for inspection
#   --refresh    make the cached pristine root anew
#   --name NAME  a label for messages and the temporary folder's name
#   --suite S    the Debian suite (default: bookworm, Debian 12)
#
# The pristine root is cached as a tarball in ${XDG_CACHE_HOME:-~/.cache}/zolt/,
# keyed by the suite and the apt sources and network settings it is made from.
# The temporary folder is made in ${TMPDIR:-/tmp}. Needs root, debootstrap,
# git, util-linux (unshare, flock, findmnt), tar and zstd or gzip.
set -euo pipefail

usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; }
say() { echo "fresh-debian${name:+ ($name)}: $*" >&2; }
die() { say "$*"; exit 125; }

keep=false refresh=false name='' suite=bookworm
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --keep) keep=true ;;
    --refresh) refresh=true ;;
    --name) name=${2:?--name needs a value}; shift ;;
    --suite) suite=${2:?--suite needs a value}; shift ;;
    --) shift; break ;;
    -*) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
[ $# -gt 0 ] || { usage >&2; exit 2; }
command_line="$*"

[ "$(id -u)" -eq 0 ] || die "must run as root (debootstrap, namespaces and mounts need it)"
for tool in debootstrap unshare flock findmnt git tar chroot; do
  command -v "$tool" >/dev/null ||
    die "needs $tool; install it with: apt-get update && apt-get install -y debootstrap util-linux git tar coreutils"
done

repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse HEAD)
if [ -n "$(git -C "$repo" status --porcelain)" ]; then
  say "warning: $repo has uncommitted changes; they are NOT part of this run, which clones commit ${commit:0:12}"
fi

started=$SECONDS
arch=$(dpkg --print-architecture)
variant=minbase

# --- The host's apt settings that the root carries --------------------------

# "URI SUITE COMPONENT" for each of the host's Debian entries of the suite
# (and its -updates and -security), as apt itself reads them.
entries=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
            'Created-By: Packages' 'Target-Of: deb' 2>/dev/null |
          awk -v s="$suite" '($2 == s || $2 == s "-updates" || $2 == s "-security") && !seen[$0]++')
if [ -z "$entries" ]; then
  entries="http://deb.debian.org/debian/ $suite main
http://deb.debian.org/debian/ $suite-updates main
http://deb.debian.org/debian-security/ $suite-security main"
fi
mirror=$(awk -v s="$suite" '$2 == s { print $1; exit }' <<<"$entries")
[ -n "$mirror" ] || die "the host's apt sources name no mirror for $suite"
sources=$(awk '{
    key = $1 " " $2
    if (!(key in components)) order[++n] = key
    components[key] = components[key] (components[key] == "" ? "" : " ") $3
  }
  END {
    for (i = 1; i <= n; i++) {
      split(order[i], f, " ")
      printf "Types: deb\nURIs: %s\nSuites: %s\nComponents: %s\n", f[1], f[2], components[order[i]]
      printf "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n"
    }
  }' <<<"$entries")
# Proxies and release-date checks, as apt on the host has them.
apt_network=$(apt-config dump | grep -E '^Acquire::(https?|ftp)::Proxy|^Acquire::Check-(Valid-Until|Date) ' || true)
# debootstrap downloads with wget, which reads the proxy from the environment.
if [ -z "${http_proxy:-}" ]; then
  eval "$(apt-config shell http_proxy Acquire::http::Proxy)"
  [ -z "${http_proxy:-}" ] || export http_proxy
fi

# --- Temporary folder, namespaces and cleanup --------------------------------

work=$(mktemp -d "${TMPDIR:-/tmp}/zolt-fresh-debian${name:+-$name}.XXXXXX")
work=$(realpath "$work")
root=$work/root
ns_pid='' ns_init='' partial='' command_started='' command_ended=''

# Removes a path under $work, and nothing else: never while something is
# mounted below it or a process still has its root there.
remove() {
  local path
  path=$(realpath -m "$1")
  case $path in
    "$work"|"$work"/*) ;;
    *) say "refusing to remove $path: not under $work"; return 1 ;;
  esac
  if awk -v p="$path" '$5 == p || index($5, p "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    say "refusing to remove $path: something is still mounted below it"; return 1
  fi
  local proc
  for proc in /proc/[0-9]*; do
    case $(readlink "$proc/root" 2>/dev/null) in
      "$path"|"$path"/*) say "refusing to remove $path: process ${proc#/proc/} still runs in it"; return 1 ;;
    esac
  done
  rm -rf --one-file-system "$path"
}

# Kills the namespaces' processes: unshare's death sends SIGKILL to the PID
# namespace's first process (--kill-child), whose death kills every other
# process in it before it turns into a zombie; the mounts made in the
# namespace go with its last process.
stop_namespace() {
  [ -n "$ns_pid" ] || return 0
  kill -KILL "$ns_pid" 2>/dev/null || true
  wait "$ns_pid" 2>/dev/null || true
  while [ -n "$ns_init" ] && [ -e "/proc/$ns_init" ] &&
        [ "$(awk '/^State:/ { print $2 }' "/proc/$ns_init/status" 2>/dev/null)" != Z ]; do
    sleep 0.05
  done
  ns_pid='' ns_init=''
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  stop_namespace
  [ -z "$partial" ] || rm -f "$partial"
  if $keep && [ -d "$root" ]; then
    say "kept the root at $root (the clone is $root/root/zolt); remove it with: rm -rf $work"
    remove "$work/pristine" || true
  else
    remove "$work" || say "left $work behind"
  fi
  if [ -n "$command_started" ]; then
    local all=$((SECONDS - started)) ended=${command_ended:-$SECONDS}
    say "exit status $status; the command took $((ended - command_started)) s, $((all / 60))m$((all % 60))s in all"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'say "interrupted"; exit 130' INT
trap 'say "terminated"; exit 143' TERM

# Job control puts the namespace in a process group of its own and leaves its
# signals at their defaults (without it, bash would make background commands
# ignore SIGINT, and so would the tests).
set -m

# Runs a command in new mount and PID namespaces, with its output to a log
# file when the first argument is --log FILE; waits for it in the background
# so that a signal reaches the traps at once.
in_namespace() {
  local namespaces=(unshare --mount --pid --fork --kill-child=SIGKILL --)
  if [ "$1" = --log ]; then
    "${namespaces[@]}" "${@:3}" 9>&- >"$2" 2>&1 &
  else
    "${namespaces[@]}" "$@" 9>&- &
  fi
  ns_pid=$!
  local children=/proc/$ns_pid/task/$ns_pid/children tries=0
  while [ -z "$ns_init" ] && [ $tries -lt 100 ] && kill -0 "$ns_pid" 2>/dev/null; do
    [ -r "$children" ] && read -r ns_init _ <"$children" 2>/dev/null || true
    [ -n "$ns_init" ] || { sleep 0.02; tries=$((tries + 1)); }
  done
  local status=0
  wait "$ns_pid" || status=$?
  ns_pid='' ns_init=''
  return "$status"
}

# --- The pristine root, cached ---------------------------------------------

cache=${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/zolt
mkdir -p "$cache"
if command -v zstd >/dev/null; then compress=(zstd -T0 -q -3) decompress=(zstd -dc) ext=zst
else compress=(gzip -1) decompress=(gzip -dc) ext=gz
fi
recipe=1  # raise when the way the pristine root is made changes
key=$(printf '%s\n' "$recipe" "$suite" "$variant" "$arch" "$mirror" "$sources" "$apt_network" |
      sha256sum | cut -c1-16)
tarball=$cache/debian-$suite-$variant-$arch-$key.tar.$ext

# Makes the pristine root and caches it. The tarball is replaced by a rename,
# so runs that find it read it without a lock; runs that make it take turns.
make_pristine() {
  local pristine=$work/pristine log=$work/debootstrap.log
  say "making a $variant $suite root from $mirror (cached in $tarball)"
  in_namespace --log "$log" debootstrap --variant="$variant" --arch="$arch" "$suite" "$pristine" "$mirror" ||
    { tail -n 30 "$log" >&2; die "debootstrap failed (its log is above)"; }
  rm -f "$pristine/etc/apt/sources.list"
  printf '%s\n' "$sources" >"$pristine/etc/apt/sources.list.d/debian.sources"
  [ -z "$apt_network" ] || printf '%s\n' "$apt_network" >"$pristine/etc/apt/apt.conf.d/90network"
  partial=$tarball.partial.$$
  tar --numeric-owner --xattrs --xattrs-include='*' -C "$pristine" -cf - . | "${compress[@]}" >"$partial"
  mv "$partial" "$tarball"
  partial=''
  remove "$pristine"
}
if $refresh || [ ! -s "$tarball" ]; then
  asked=$(date +%s)
  exec 9>"$tarball.lock"
  if ! flock -n 9; then
    say "waiting for another run that is making the same root"
    flock 9
  fi
  # Unless another run made it meanwhile.
  if [ ! -s "$tarball" ] || { $refresh && [ "$(stat -c %Y "$tarball")" -lt "$asked" ]; }; then
    make_pristine
  fi
  exec 9>&-
fi
mkdir "$root"
"${decompress[@]}" "$tarball" | tar --numeric-owner --xattrs --xattrs-include='*' -C "$root" -xpf -

# --- This run's root ---------------------------------------------------------

cp -L /etc/resolv.conf /etc/hosts "$root/etc/"
if [ -d /usr/local/share/ca-certificates ]; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp -RL -T /usr/local/share/ca-certificates "$root/usr/local/share/ca-certificates"
fi
git clone --quiet --no-local "$repo" "$root/root/zolt"
[ "$(git -C "$root/root/zolt" rev-parse HEAD)" = "$commit" ] ||
  git -C "$root/root/zolt" checkout --quiet --detach "$commit"

# /tmp is the root's own folder unless its file system forbids device nodes;
# then it is a tmpfs that allows them.
tmp=dir
case ,$(findmnt -n -o OPTIONS -T "$root"), in
  *,noexec,*) die "$root is on a file system mounted noexec; set TMPDIR to another one" ;;
  *,nodev,*) tmp=tmpfs ;;
esac

environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
             HOME=/root LANG=C.UTF-8 USER=root LOGNAME=root SHELL=/bin/bash)
for variable in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
  [ -z "${!variable:-}" ] || environment+=("$variable=${!variable}")
done

# Runs in the new namespaces, as their first process: mounts the root's
# file systems and runs the command chrooted, with a clean environment.
inside() {
  local root=$1 tmp=$2 command_line=$3
  shift 3
  set -e
  mount --bind "$root" "$root"  # so that / is a mount point, as on a machine
  mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
  mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
  mount -t tmpfs -o nosuid,mode=0755,size=16m dev "$root/dev"
  mknod -m 0666 "$root/dev/null" c 1 3
  mknod -m 0666 "$root/dev/zero" c 1 5
  mknod -m 0666 "$root/dev/full" c 1 7
  mknod -m 0666 "$root/dev/random" c 1 8
  mknod -m 0666 "$root/dev/urandom" c 1 9
  mknod -m 0666 "$root/dev/tty" c 5 0
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  ln -s pts/ptmx "$root/dev/ptmx"
  mkdir -m 0755 "$root/dev/pts"
  mkdir -m 1777 "$root/dev/shm"
  mount -t devpts -o newinstance,nosuid,noexec,gid=5,mode=0620,ptmxmode=0666 devpts "$root/dev/pts"
  mount -t tmpfs -o nosuid,nodev,mode=1777 shm "$root/dev/shm"
  if [ "$tmp" = tmpfs ]; then mount -t tmpfs -o nosuid,mode=1777 tmp "$root/tmp"; fi
  chmod 1777 "$root/tmp"
  set +e
  env -i "$@" "$(command -v chroot)" "$root" /bin/bash -c "cd /root/zolt || exit 125
$command_line" </dev/null
}

say "root ready after $((SECONDS - started)) s; running: $command_line"
command_started=$SECONDS
status=0
in_namespace bash -c "$(declare -f inside); inside \"\$@\"" inside \
  "$root" "$tmp" "$command_line" "${environment[@]}" || status=$?
command_ended=$SECONDS
exit "$status"  # cleanup reports the status and the times
