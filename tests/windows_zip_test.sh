#!/bin/sh
# The Windows download as a user gets it: cpack's zip from the Windows
# build, unpacked, its texts checked and its texeol.exe run under wine on a
# file.
#   windows_zip_test.sh WINDOWS_BUILD SOURCE VERSION WINEPREFIX
set -eu
export LC_ALL=C

build=$1 source=$2 version=$3
export WINEPREFIX="$4" WINEDEBUG=-all
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ -f "$build/CPackConfig.cmake" ] || fail "$build is not a configured Windows build"
(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$scratch/out" > cpack.log 2>&1) ||
    { cat "$scratch/cpack.log" >&2; fail "cpack could not make the zip"; }
name=texeol-$version-win64
zip="$scratch/out/$name.zip"
[ -f "$zip" ] || fail "no $name.zip made: $(ls "$scratch/out")"

listing=$(unzip -Z1 "$zip" | sort)
expected=$(printf '%s\n' "$name/LICENSE.txt" "$name/README.txt" "$name/texeol.exe" "$name/texeol.txt")
[ "$listing" = "$expected" ] || fail "the zip holds:
$listing
not:
$expected"
unzip -q "$zip" -d "$scratch/unpacked"
top="$scratch/unpacked/$name"

# Each text is DOS text: every line ends in CR LF, and holds what its
# source does.
expect_dos_text() {
    text=$1 original=$2
    lines=$(wc -l < "$text")
    [ "$lines" -gt 0 ] && [ "$(grep -c "$(printf '\r')\$" "$text")" -eq "$lines" ] ||
        fail "$text has lines that do not end in CR LF"
    tr -d '\r' < "$text" > "$scratch/unix.txt"
    cmp -s "$scratch/unix.txt" "$original" || fail "$text does not hold $original"
}
expect_dos_text "$top/LICENSE.txt" "$source/LICENSE"
expect_dos_text "$top/README.txt" "$source/README.md"
groff -man -Tascii -P-cbou "$source/doc/texeol.1" > "$scratch/manual.txt"
expect_dos_text "$top/texeol.txt" "$scratch/manual.txt"
grep -q "^ *texeol \[option\.\.\.\] \[--\] file \.\.\.\$" "$scratch/manual.txt" ||
    fail "the manual's text shows no synopsis"

# The exe from the zip converts a DOS file to Unix text.
mkdir "$scratch/work"
printf 'a\r\nb\r\n' > "$scratch/work/f.tex"
(cd "$scratch/work" && wine "$top/texeol.exe" -us f.tex) > "$scratch/output" ||
    fail "texeol.exe ended with status $?: $(cat "$scratch/output")"
printf 'f.tex:\tDOS text \r\nf.tex\tdone.\r\n' > "$scratch/expected"
cmp -s "$scratch/expected" "$scratch/output" ||
    fail "texeol.exe printed: $(od -An -c "$scratch/output")"
[ "$(od -An -c "$scratch/work/f.tex" | tr -d ' ')" = 'a\nb\n' ] ||
    fail "texeol.exe left f.tex as: $(od -An -c "$scratch/work/f.tex")"
echo "ok: $name.zip"
