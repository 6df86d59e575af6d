#!/bin/sh
# The suite's cases that run texeol as another user, run as root with
# texeol kept in a fresh directory of mode 0700, as a build in root's home
# directory is: that user cannot start it there, so each case must start it
# from a copy of its own, or skip and say why. Every case named must run,
# none may fail, and at least one must pass.
#   other_users_test.sh TEXEOL USER BINARY CASES [BINARY CASES]...
# CASES is a gtest filter of whole case names joined by ':'.
set -eu
export LC_ALL=C

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: runs texeol as another user, which needs root"
    exit 77
fi
texeol=$1 user=$2
shift 2

private=$(mktemp -d)
trap 'rm -rf "$private"' EXIT
chmod 700 "$private"
cp "$texeol" "$private/texeol"
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

# Through a shell: setpriv itself still holds root's capabilities when it
# looks the program up.
if setpriv --reuid="$user" --regid="$user" --clear-groups \
    /bin/sh -c '"$1" --version' sh "$private/texeol" > /dev/null 2>&1; then
    fail "user $user starts $private/texeol: this directory does not keep it out"
fi

passed=0
while [ $# -ge 2 ]; do
    binary=$1 cases=$2
    shift 2
    log="$private/$(basename "$binary").log"
    TEXEOL_COMMAND="$private/texeol" "$binary" --gtest_filter="$cases" > "$log" 2>&1 || true
    named=$(printf '%s\n' "$cases" | tr ':' '\n' | grep -c .)
    ran=$(grep -c '^\[ RUN      \] ' "$log" || true)
    [ "$ran" -eq "$named" ] || fail "$ran of the $named cases named ran in $binary"
    if grep -q '^\[  FAILED  \] [^ ]*\.' "$log"; then
        fail "a case failed in $binary"
    fi
    # A skip says why on the line after gtest's "Skipped".
    unexplained=$(awk '/: Skipped$/ { want = 1; next }
                       want { if ($0 == "" || $0 ~ /^\[  SKIPPED \]/) bad++; want = 0 }
                       END { print bad + 0 }' "$log")
    [ "$unexplained" -eq 0 ] || fail "$unexplained skips in $binary say not why"
    passed=$((passed + $(grep -c '^\[       OK \] ' "$log" || true)))
    if [ "$status" -ne 0 ]; then
        cat "$log"
    fi
done
[ "$passed" -gt 0 ] || fail "no case passed: none ran texeol as user $user"
[ "$status" -ne 0 ] || echo "$passed cases passed as user $user from a copy of $texeol"
exit $status
