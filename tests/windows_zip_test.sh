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
expect_dos_text "$top/README.txt" "$source/packaging/README-windows.txt"
# Written for Windows users, not the build README.
! cmp -s "$scratch/unix.txt" "$source/README.md" || fail "README.txt is the build README"
for building in install-deps.sh cmake apt-get; do
    ! grep -q "$building" "$top/README.txt" || fail "README.txt tells how to build: $building"
done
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
# The examples of README.txt, as a user at its prompts would type them, in
# its order, in a folder holding the files it names. Each prompt's command
# (after "C:\texts> " or "PS C:\texts> ") must print the lines shown
# under it; "echo %ERRORLEVEL%" and "$LASTEXITCODE" show the last status.
texts="$scratch/texts"
mkdir "$texts" "$scratch/examples"
cp "$source/examples/dos.tex" "$source/examples/unix.tex" "$source/examples/solo-cr.tex" "$texts/"
tr -d '\r' < "$top/README.txt" | awk -v dir="$scratch/examples" '
    /^    (PS )?C:\\texts> / {
        count++
        line = substr($0, 5)
        shell = line ~ /^PS / ? "powershell" : "cmd"
        sub(/^(PS )?C:\\texts> /, "", line)
        print shell > (dir "/shell." count)
        print line > (dir "/command." count)
        printf "" > (dir "/expected." count)
        shown = 1
        next
    }
    shown && /^    / { printf "%s\r\n", substr($0, 5) > (dir "/expected." count); next }
    { shown = 0 }'
examples=$(ls "$scratch/examples" | grep -c '^command\.' || true)
[ "$examples" -ge 5 ] || fail "README.txt shows only $examples examples at a prompt"
example=1
status=""
while [ "$example" -le "$examples" ]; do
    shell=$(cat "$scratch/examples/shell.$example")
    command=$(cat "$scratch/examples/command.$example")
    expected="$scratch/examples/expected.$example"
    case $command in
    'echo %ERRORLEVEL%' | '$LASTEXITCODE')
        printf '%s\r\n' "$status" > "$scratch/output"
        ;;
    'texeol '*)
        # cmd.exe hands the words as typed; PowerShell takes the quotes
        # away first, as the shell does here.
        set -f
        if [ "$shell" = powershell ]; then
            eval "set -- ${command#texeol }"
        else
            set -- ${command#texeol }
        fi
        set +f
        status=0
        (cd "$texts" && wine "$top/texeol.exe" "$@") > "$scratch/output" || status=$?
        ;;
    *)
        fail "README.txt example $example at the $shell prompt is no texeol run: $command"
        ;;
    esac
    # The folder's listing order, which a pattern's names follow, is the
    # file system's.
    case $command in
    *[*?]*)
        sort "$scratch/output" > "$scratch/sorted" && mv "$scratch/sorted" "$scratch/output"
        sort "$expected" > "$scratch/sorted" && cp "$scratch/sorted" "$scratch/expected"
        ;;
    *)
        cp "$expected" "$scratch/expected"
        ;;
    esac
    cmp -s "$scratch/expected" "$scratch/output" ||
        fail "README.txt, at the $shell prompt: $command
printed: $(od -An -c "$scratch/output")
not:     $(od -An -c "$scratch/expected")"
    example=$((example + 1))
done
! grep -q "$(printf '\r')" "$texts/dos.tex" || fail "README.txt's conversion left dos.tex with CRs"
echo "ok: $name.zip, and the $examples examples of its README.txt"
