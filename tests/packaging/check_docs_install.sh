#!/usr/bin/env bash
# Runs every install block of README.md and docs/*.md as a user on a fresh
# Debian 12 would, as root on this machine, then checks what it installed
# and takes it away again.
#
#   tests/packaging/check_docs_install.sh SOURCE WORK REFERENCE_SHA256
#
# A block is a fenced ```sh block right after a line "<!-- install: NAME -->".
# Each runs, in page order, with `bash -euo pipefail` from the top of a
# fresh copy of SOURCE of its own (git's tracked files as they are in the
# working tree, and new files git does not ignore; no build folders), with
# HOME in WORK, so that a venv or an npm project it makes under ~ lands
# there. Then a probe for its kind checks the result as its page promises:
#   from-source      /usr/local/bin/zolt on the sample, a C host built with
#                    pkg-config against /usr/local, found through ldconfig
#   debian-packages  the four packages installed, /usr/bin/zolt on the
#                    sample they ship, a C host built with pkg-config, and
#                    /usr/bin/python3 importing the module on libzolt.so.0
#   python-venv      the venv's python imports the module, with the library
#                    inside the package, and computes the sample
#   npm-package      Node loads the installed package from the project and
#                    computes the sample; the page was built
# Every C host must write the bits whose SHA-256 is REFERENCE_SHA256.
# Afterwards the files a block put in /usr/local are removed, and packages
# it installed with dpkg that were not installed before are purged; what
# apt-get brought from Debian (compilers, NumPy, ...) stays.
#
# The blocks and probes run in the environment of a fresh root's root
# login: the system's PATH (no pyenv, no ~/.local), HOME, and of this
# machine's only its proxy and certificate settings; nothing that points
# pip, npm, the compiler or the loader elsewhere (PIP_*, LIBRARY_PATH, ...).
#
# It runs apt-get and dpkg, so it needs root: otherwise it fails. It fails
# when no block is found, when a marker is not followed by a ```sh block,
# when a block fails, and when a probe finds its result wrong.
set -euo pipefail

if [ -z "${ZOLT_DOCS_CLEAN_ENVIRONMENT:-}" ]; then
  kept=()
  for variable in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY \
      SSL_CERT_FILE SSL_CERT_DIR NODE_EXTRA_CA_CERTS; do
    if [ -n "${!variable:-}" ]; then kept+=("$variable=${!variable}"); fi
  done
  exec env -i ZOLT_DOCS_CLEAN_ENVIRONMENT=1 HOME="${HOME:-/root}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${kept[@]+"${kept[@]}"}" \
    bash "$0" "$@"
fi

if [ $# -ne 3 ]; then
  echo "usage: $0 SOURCE WORK REFERENCE_SHA256" >&2
  exit 2
fi
source=$(cd "$1" && pwd)
work=$2
reference=$3
if [ "$(id -u)" -ne 0 ]; then
  echo "FAIL: the install blocks run apt-get and dpkg as the docs say, as root: run this test as root" >&2
  exit 1
fi
for tool in tar sha256sum cmp pkg-config; do
  command -v "$tool" >/dev/null || {
    echo "FAIL: the probes need $tool (pkg-config is Debian's pkgconf; scripts/test.sh installs it)" >&2
    exit 1
  }
done

rm -rf "$work"
mkdir -p "$work/blocks"
work=$(cd "$work" && pwd)
: >"$work/empty"
sample=$source/data/sp500-2000.csv
golden=$source/tests/data/golden/sp500-2000-zolt.csv
# The sample's first computed value, bar 14 (the header is line 1).
first_value=$(sed -n 16p "$golden" | awk -F, '{ print $NF }')

fail() { echo "FAIL: $*" >&2; exit 1; }

# --- The blocks --------------------------------------------------------------

names=()
pages=()
lines=()
parse() { # PAGE (relative to SOURCE)
  local page=$1 number=0 state=0 name='' start=0 line block=''
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    case $state in
      0)
        if [[ $line =~ ^'<!-- install: '([A-Za-z0-9_.-]+)' -->'$ ]]; then
          name=${BASH_REMATCH[1]}
          start=$number
          state=1
        elif [[ $line == '<!-- install'* ]]; then
          fail "$page:$number: not an install marker as this test reads them: $line"
        fi ;;
      1)
        [ "$line" = '```sh' ] || fail "$page:$start: the marker of install block $name is not followed by a \`\`\`sh line"
        local existing
        for existing in "${names[@]+"${names[@]}"}"; do
          [ "$existing" != "$name" ] || fail "$page:$start: a second install block named $name"
        done
        names+=("$name")
        pages+=("$page")
        lines+=("$start")
        block=$work/blocks/$name.sh
        : >"$block"
        state=2 ;;
      2)
        if [ "$line" = '```' ]; then
          state=0
        else
          printf '%s\n' "$line" >>"$block"
        fi ;;
    esac
  done <"$source/$page"
  [ "$state" -eq 0 ] || fail "$page:$start: install block $name has no closing fence"
}

parse README.md
for page in "$source"/docs/*.md; do
  parse "docs/${page##*/}"
done
[ ${#names[@]} -gt 0 ] || fail "no install block (<!-- install: NAME --> before a \`\`\`sh block) in README.md or docs/*.md"
echo "install blocks: ${names[*]}"

# A copy of the source tree as a user has it: a checkout of its own. Files
# deleted in the working tree but not yet in git's index are left out.
existing() { # NUL-separated paths relative to SOURCE: those that exist
  local path
  while IFS= read -r -d '' path; do
    if [ -e "$source/$path" ] || [ -L "$source/$path" ]; then printf '%s\0' "$path"; fi
  done
}
copy_tree() { # DEST
  mkdir -p "$1"
  if command -v git >/dev/null && git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$source" ls-files -z --cached --others --exclude-standard | existing \
      | tar -C "$source" --null -T - -cf - | tar -C "$1" -xf -
    git -C "$1" init -q
    git -C "$1" add -A
  else
    tar -C "$source" --exclude=./.git --exclude=./build --exclude='./build-*' --exclude=./out -cf - . | tar -C "$1" -xf -
    if command -v git >/dev/null; then
      git -C "$1" init -q
      git -C "$1" add -A
    fi
  fi
}

# --- Probes ------------------------------------------------------------------

# The C host of docs/hosts.md, built with pkg-config as it says, and run
# without LD_LIBRARY_PATH: the loader must find the installed library.
check_c_host() { # PROBE_DIR EXPECTED_LIBDIR
  local flags libdir loaded
  flags=$(pkg-config --cflags --libs zolt) || fail "pkg-config knows no zolt"
  libdir=$(readlink -f "$(pkg-config --variable=libdir zolt)")
  [ "$libdir" = "$2" ] || fail "pkg-config's zolt is in $libdir, not $2"
  # shellcheck disable=SC2086
  cc "$source/tests/hosts/linked.c" $flags -o "$1/linked"
  "$1/linked" "$sample" "$1/linked.f32" >"$1/linked.txt"
  loaded=$(ldd "$1/linked" | sed -n 's/^[[:space:]]*libzolt\.so\.0 => \([^ ]*\) .*/\1/p')
  # /lib is /usr/lib on a merged-/usr system: compare the files themselves.
  if [ -z "$loaded" ] || [ "$(readlink -f "$loaded")" != "$(readlink -f "$2/libzolt.so.0")" ]; then
    fail "the C host does not load $2/libzolt.so.0: $(ldd "$1/linked" | grep zolt)"
  fi
  [ "$(sha256sum <"$1/linked.f32" | cut -d' ' -f1)" = "$reference" ] \
    || fail "the C host built against $2 wrote other bits than the recorded ones"
  echo "  a C host built with pkg-config ($flags) runs on $2/libzolt.so.0"
}

check_command() { # PROBE_DIR PROGRAM INPUT
  "$2" --help >"$1/help.txt" || fail "$2 --help failed"
  grep -q -- '--svg' "$1/help.txt" || fail "$2 --help does not name --svg"
  "$2" "$3" -o "$1/out.csv" --svg "$1/chart.svg" 2>"$1/notes.txt" || fail "$2 failed on $3: $(cat "$1/notes.txt")"
  cmp "$1/out.csv" "$golden" || fail "$2 on the sample wrote other rows than tests/data/golden/sp500-2000-zolt.csv"
  grep -q '</svg>' "$1/chart.svg" || fail "$2 --svg wrote no chart"
  echo "  $2 --help runs, and on the sample it writes the recorded rows"
}

cat >"$work/probe.py" <<'EOF'
import csv, os, sys
import numpy as np
import zolt

sample, first, expected_library = sys.argv[1:]
with open(sample, newline="") as f:
    closes = [float(row["close"]) for row in csv.DictReader(f)]
values = zolt.oscillator(np.array(closes, dtype=np.float32))
assert np.isnan(values[:14]).all(), values[:14]
assert values[14] == np.float32(first), (values[14], first)
library = zolt.library_path()
assert library == expected_library, (library, expected_library)
print(f"  {sys.executable}: zolt from {os.path.dirname(zolt.__file__)} on {library}, bar 14 = {values[14]!r}")
EOF
check_python() { # PROBE_DIR PYTHON EXPECTED_LIBRARY
  (cd "$1" && "$2" "$work/probe.py" "$sample" "$first_value" "$3") \
    || fail "$2 cannot compute the sample with the zolt module"
}

# from-source: what cmake --install put in /usr/local.
local_before=
before_from-source() {
  local_before=$work/usr-local-before.txt
  find /usr/local | LC_ALL=C sort >"$local_before"
}
probe_from-source() { # DIR
  local probe=$1/probe
  mkdir -p "$probe"
  [ -x /usr/local/bin/zolt ] || fail "no /usr/local/bin/zolt"
  check_command "$probe" /usr/local/bin/zolt "$sample"
  check_c_host "$probe" /usr/local/lib
}
cleanup_from-source() { # DIR
  local manifest=$1/src/build/install_manifest.txt path
  [ -f "$manifest" ] || return 0
  # Only what was not there before: files first, then the folders made for
  # them. The manifest's last line has no line end.
  while IFS= read -r path || [ -n "$path" ]; do
    if ! grep -qxF -- "$path" "$local_before"; then rm -f -- "$path" || return 1; fi
  done <"$manifest"
  # Deepest first, so that a folder is empty once its own new ones are gone.
  find /usr/local -depth -type d >"$work/usr-local-folders.txt" || return 1
  while IFS= read -r path; do
    if ! grep -qxF -- "$path" "$local_before"; then rmdir --ignore-fail-on-non-empty -- "$path" || return 1; fi
  done <"$work/usr-local-folders.txt"
  ldconfig || return 1
  echo "  removed what cmake --install put in /usr/local"
}

# debian-packages: the packages, and which of them were there before.
debian_packages=(libzolt0 libzolt-dev zolt python3-zolt postgresql-15-zolt libsqlite3-zolt)
debian_new=()
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -qx 'install ok installed'; }
before_debian-packages() {
  local package
  debian_new=()
  for package in "${debian_packages[@]}"; do
    installed "$package" || debian_new+=("$package")
  done
}
probe_debian-packages() { # DIR
  local probe=$1/probe package
  mkdir -p "$probe"
  for package in "${debian_packages[@]}"; do
    installed "$package" || fail "$package is not installed"
  done
  check_command "$probe" /usr/bin/zolt /usr/share/doc/zolt/examples/sp500-2000.csv
  check_c_host "$probe" "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
  check_python "$probe" /usr/bin/python3 libzolt.so.0
}
cleanup_debian-packages() {
  local package present=()
  for package in "${debian_new[@]+"${debian_new[@]}"}"; do
    # Installed, or left half-way by a failed dpkg -i: anything dpkg knows.
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv 'not-installed$'; then present+=("$package"); fi
  done
  debian_new=()
  [ ${#present[@]} -gt 0 ] || return 0
  dpkg --purge "${present[@]}" >>"$work/dpkg-purge.log" 2>&1 || { cat "$work/dpkg-purge.log"; return 1; }
  echo "  purged ${present[*]}"
}

# python-venv: the venv the block made under ~.
probe_python-venv() { # DIR
  local venv=$1/home/venvs/zolt probe=$1/probe
  mkdir -p "$probe"
  [ -x "$venv/bin/python" ] || fail "no venv at ~/venvs/zolt"
  local package
  package=$("$venv/bin/python" -c 'import os, zolt; print(os.path.dirname(zolt.__file__))' 2>/dev/null) \
    || fail "the venv's python cannot import zolt"
  case $package in "$venv"/*) ;; *) fail "the venv's zolt is $package, not the venv's own" ;; esac
  check_python "$probe" "$venv/bin/python" "$package/libzolt.so.0"
}

# npm-package: the project the block made under ~, and the page.
probe_npm-package() { # DIR
  local app=$1/home/my-app
  [ -f "$app/node_modules/zolt/package.json" ] || fail "zolt is not installed in ~/my-app"
  [ -f "$1/src/build/wasm/web/index.html" ] || fail "the page was not built (build/wasm/web/index.html)"
  cat >"$app/probe.mjs" <<'EOF'
import { readFileSync } from 'node:fs';
import { load, oscillator } from 'zolt';

const [sample, first] = process.argv.slice(2);
const [header, ...rows] = readFileSync(sample, 'utf8').split('\n').filter((line) => line.length > 0);
const column = header.split(',').indexOf('close');
const closes = Float32Array.from(rows, (row) => Number(row.split(',')[column]));
for (const kernel of ['simd128', 'reference']) {
  await load({ kernel });
  const values = oscillator(closes);
  if (!values.slice(0, 14).every(Number.isNaN)) throw new Error(`${kernel}: the first 14 values are not NaN`);
  if (values[14] !== Math.fround(Number(first))) throw new Error(`${kernel}: bar 14 is ${values[14]}, not ${first}`);
  console.log(`  node: zolt from ${app()}, ${kernel} module, bar 14 = ${values[14]}`);
}
function app() { return new URL('.', import.meta.url).pathname; }
EOF
  (cd "$app" && node probe.mjs "$sample" "$first_value") || fail "Node cannot compute the sample with the installed package"
  echo "  the page is built: build/wasm/web/index.html"
}

# --- Running them ------------------------------------------------------------

pending=
finish() {
  if [ -n "$pending" ]; then
    "cleanup_$pending" "$work/$pending" || true
  fi
}
trap finish EXIT
has() { declare -F "$1" >/dev/null; }

failed=()
failed_last() { [ ${#failed[@]} -gt 0 ] && [ "${failed[-1]}" = "$1" ]; }
for i in "${!names[@]}"; do
  name=${names[$i]}
  dir=$work/$name
  echo "=== $name (${pages[$i]}:${lines[$i]})"
  copy_tree "$dir/src"
  mkdir -p "$dir/home"
  if has "before_$name"; then "before_$name"; fi
  if has "cleanup_$name"; then pending=$name; fi
  start=$SECONDS
  if (cd "$dir/src" && HOME=$dir/home bash -euo pipefail "$work/blocks/$name.sh") <"$work/empty" >"$dir/log" 2>&1; then
    echo "  the block ran ($((SECONDS - start)) s; log $dir/log)"
    if has "probe_$name"; then
      # A subshell of its own, outside any condition, so that set -e holds
      # inside the probe.
      set +e
      (set -e; "probe_$name" "$dir")
      rc=$?
      set -e
      if [ "$rc" -eq 0 ]; then
        echo "$name: ok"
      else
        echo "$name: FAILED in its probe"
        failed+=("$name")
      fi
    else
      echo "$name: ok (a block of a kind with no probe)"
    fi
  else
    rc=$?
    echo "  the block failed (exit $rc after $((SECONDS - start)) s); the end of $dir/log:"
    tail -n 30 "$dir/log" | sed 's/^/    /'
    echo "$name: FAILED"
    failed+=("$name")
  fi
  if [ -n "$pending" ]; then
    if ! "cleanup_$pending" "$dir"; then
      echo "$name: its clean-up FAILED"
      failed_last "$name" || failed+=("$name")
    fi
    pending=
  fi
  # The log stays; the copy of a failed block stays too, for a look.
  failed_last "$name" || rm -rf "$dir/src"
done

echo "install blocks: $((${#names[@]} - ${#failed[@]})) ok, ${#failed[@]} failed${failed[*]:+: ${failed[*]}}"
[ ${#failed[@]} -eq 0 ]
