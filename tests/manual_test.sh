#!/bin/sh
# The manual page must format without a warning, name the version being
# built, and show exactly what texeol prints: every example it marks as
# output is run on a copy of examples/ and compared line for line. The
# README's run over the examples is compared the same way.
#   manual_test.sh TEXEOL SOURCE VERSION
set -eu
export LC_ALL=C

texeol=$1 source=$2 version=$3
# The examples run in other directories.
case $texeol in /*) ;; *) texeol="$PWD/$texeol" ;; esac
page="$source/doc/texeol.1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

fail() {
    echo "FAIL: $*" >&2
    status=1
}

warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on $page"
[ -z "$warnings" ] || fail "groff warns about $page:
$warnings"

grep -q "^\.TH TEXEOL 1 [^ ]* \"texeol $version\"" "$page" ||
    fail "the .TH line of $page does not name texeol $version"

# Splits the marked examples into example-N.cmd (the command after "$ ")
# and example-N.out (the lines it prints), undoing the roff escapes that
# the page uses in them. The manual shows trailing blanks in words, not in
# the examples, so they are compared without.
awk -v dir="$scratch" '
    /^\.\\" begin output/ { inside = 1; n++; next }
    /^\.\\" end output/ { inside = 0; next }
    !inside || /^\./ { next }
    {
        gsub(/\\-/, "-"); gsub(/\\\(ha/, "^"); gsub(/\\\(aq/, "\047"); gsub(/\\e/, "\\")
        if (sub(/^\$ /, "")) { print > (dir "/example-" n ".cmd"); next }
        print > (dir "/example-" n ".out")
    }' "$page"

examples=0
for command_file in "$scratch"/example-*.cmd; do
    [ -f "$command_file" ] || break
    examples=$((examples + 1))
    expected=${command_file%.cmd}.out
    work="$scratch/work-$examples"
    cp -R "$source/examples" "$work"
    command=$(sed 's/^texeol /"$texeol" /' "$command_file")
    (cd "$work" && eval "$command" | sed 's/ *$//') > "$work.actual" || true
    cmp -s "$expected" "$work.actual" ||
        fail "the manual shows for \"$(cat "$command_file")\":
$(cat "$expected")
but texeol prints:
$(cat "$work.actual")"
done
[ "$examples" -ge 2 ] || fail "found $examples marked examples in $page, expected at least 2"

# The README shows the output of its first command byte for byte.
readme_command='$ ./build/texeol -- examples/*.tex'
awk -v command="$readme_command" '
    $0 == command { inside = 1; next }
    inside && /^```/ { exit }
    inside { print }' "$source/README.md" > "$scratch/readme.out"
[ -s "$scratch/readme.out" ] || fail "README.md shows no output after $readme_command"
(cd "$source" && "$texeol" -- examples/*.tex) > "$scratch/readme.actual" || true
cmp -s "$scratch/readme.out" "$scratch/readme.actual" ||
    fail "README.md shows for $readme_command:
$(cat "$scratch/readme.out")
but texeol prints:
$(cat "$scratch/readme.actual")"

exit $status
