#!/bin/sh
# The suite's cases that run texeol as another user, run as root with
# texeol kept in a fresh directory of mode 0700, as a build in root's home
# directory is: that user cannot start it there, so each case must start it
# from a copy of its own, or skip and say why. The cases are those each
# test binary names when given --other-user-cases: every one must run and
# none may fail; with the scratch directories where the user can reach
# them at least one must pass, and where it cannot, every one must skip.
#   other_users_test.sh TEXEOL USER BINARY...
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
mkdir -m 700 "$private/unreachable"
# Nobody else may even read this copy: the one a case runs is its own.
cp "$texeol" "$private/texeol"
chmod 700 "$private/texeol"
status=0
fail() {
    printf 'FAIL: %s\n' "$*"
    status=1
}

# Through a shell: setpriv itself still holds root's capabilities when it
# looks the program up.
if setpriv --reuid="$user" --regid="$user" --clear-groups \
    /bin/sh -c '"$1" --version' sh "$private/texeol" > /dev/null 2>&1; then
    fail "user $user starts $private/texeol: this directory does not keep it out"
fi

# Runs every BINARY's cases that run texeol as another user with the
# scratch directories in $1, and counts the cases that passed and skipped.
run_cases() {
    tmpdir=$1
    shift
    passed=0 skipped=0
    for binary; do
        # One line of whole case names joined by ':', or none.
        cases=$("$binary" --other-user-cases) || cases='(failed)'
        case $cases in
        *[!A-Za-z0-9_.:]*)
            fail "$binary does not name its cases that run texeol as another user"
            continue
            ;;
        esac
        [ -n "$cases" ] || continue
        log="$private/log"
        TMPDIR=$tmpdir TEXEOL_COMMAND="$private/texeol" "$binary" --gtest_filter="$cases" \
            > "$log" 2>&1 || true
        named=$(printf '%s\n' "$cases" | tr ':' '\n' | grep -c .)
        ran=$(grep -c '^\[ RUN      \] ' "$log" || true)
        [ "$ran" -eq "$named" ] || fail "$ran of the $named cases named ran in $binary"
        if grep -q '^\[  FAILED  \] [^ ]* (' "$log"; then
            fail "a case failed in $binary with TMPDIR=$tmpdir"
        fi
        # A skip says why on the line after gtest's "Skipped".
        unexplained=$(awk '/: Skipped$/ { want = 1; next }
                           want { if ($0 == "" || $0 ~ /^\[  SKIPPED \]/) bad++; want = 0 }
                           END { print bad + 0 }' "$log")
        [ "$unexplained" -eq 0 ] || fail "$unexplained skips in $binary say not why"
        passed=$((passed + $(grep -c '^\[       OK \] ' "$log" || true)))
        skipped=$((skipped + $(grep -c '^\[  SKIPPED \] [^ ]* (' "$log" || true)))
        if [ "$status" -ne 0 ]; then
            cat "$log"
        fi
    done
}

run_cases "${TMPDIR:-/tmp}" "$@"
[ "$passed" -gt 0 ] || fail "no case passed: none ran texeol as user $user"
reached=$passed
run_cases "$private/unreachable" "$@"
[ "$passed" -eq 0 ] || fail "$passed cases passed with scratch directories user $user cannot reach"
[ "$skipped" -gt 0 ] || fail "no case skipped with scratch directories user $user cannot reach"

[ "$status" -ne 0 ] ||
    echo "$reached cases passed as user $user from a copy of texeol; $skipped skipped out of its reach"
exit $status
