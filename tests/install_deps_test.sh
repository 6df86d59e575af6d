#!/bin/sh
# tools/install-deps.sh as a user without root and without sudo: a missing
# package ends it with status 1, naming the package and the command that
# installs it, and nothing is installed. Run as root, it runs as nobody.
#   install_deps_test.sh SOURCE
set -eu
export LC_ALL=C

source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 0755 "$scratch"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A PATH with what the script uses, and no sudo.
mkdir "$scratch/bin"
for program in sh dpkg-query grep id cmake ninja c++ pkg-config; do
    found=$(command -v "$program") || fail "no $program to run the script with"
    ln -s "$found" "$scratch/bin/$program"
done
cp "$source/tools/install-deps.sh" "$scratch/install-deps.sh"
chmod 0755 "$scratch/bin" "$scratch/install-deps.sh"

as_user=""
[ "$(id -u)" -ne 0 ] || as_user="setpriv --reuid=nobody --regid=nogroup --clear-groups"
set +e
$as_user env PATH="$scratch/bin" sh "$scratch/install-deps.sh" texeol-no-such-package \
    > "$scratch/output" 2>&1 < /dev/null
status=$?
set -e
output=$(cat "$scratch/output")
[ "$status" -eq 1 ] || fail "status $status, not 1:
$output"
expected="$scratch/install-deps.sh: these Debian packages are missing: texeol-no-such-package
$scratch/install-deps.sh: as root, install them with: apt-get install -y texeol-no-such-package"
[ "$output" = "$expected" ] || fail "it printed:
$output
not:
$expected"
echo "ok: without root and sudo, the missing package and the command"
