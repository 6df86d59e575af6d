#!/bin/sh
# Installs the build as a user or a distribution would, and runs what got
# installed.
#   install_test.sh prefix BUILD SOURCE VERSION   cmake --install into a prefix
#   install_test.sh deb    BUILD SOURCE VERSION   cpack a .deb, dpkg -x it
set -eu

mode=$1 build=$2 source=$3 version=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The installed binary must be a working texeol, not merely a file: it
# classifies a DOS file and converts it to Unix text.
expect_working_texeol() {
    binary=$1
    [ -x "$binary" ] || fail "$binary is not installed as an executable"
    work="$scratch/work"
    mkdir -p "$work"
    printf 'a\r\nb\r\n' > "$work/f.tex"
    output=$(cd "$work" && "$binary" -us f.tex)
    expected=$(printf 'f.tex:\tDOS text \nf.tex\tdone.')
    [ "$output" = "$expected" ] || fail "$binary printed [$output], not [$expected]"
    [ "$(od -An -c "$work/f.tex" | tr -d ' ')" = 'a\nb\n' ] ||
        fail "$binary left f.tex as: $(od -An -c "$work/f.tex")"
}

expect_manual_page() {
    page=$1
    cmp "$source/doc/texeol.1" "$page" || fail "$page is not doc/texeol.1"
}

# One field of the package's control file.
control_field() {
    dpkg-deb --field "$package" "$1"
}

case $mode in
prefix)
    cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
    expect_working_texeol "$scratch/prefix/bin/texeol"
    expect_manual_page "$scratch/prefix/share/man/man1/texeol.1"
    ;;
deb)
    (cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" > cpack.log 2>&1) ||
        { cat "$scratch/cpack.log" >&2; fail "cpack could not make the package"; }
    set -- "$scratch"/out/texeol_"$version"_*.deb
    [ -f "$1" ] || fail "no texeol_${version}_*.deb made: $(ls "$scratch/out")"
    package=$1
    [ "$(control_field Package)" = texeol ] || fail "Package: $(control_field Package)"
    [ "$(control_field Version)" = "$version" ] || fail "Version: $(control_field Version)"
    case $(control_field Maintainer) in
    *' <'*'@'*'>') ;;
    *) fail "Maintainer is not a name and an address: $(control_field Maintainer)" ;;
    esac
    case $(control_field Description) in
    *TeX*' '*) ;;
    *) fail "Description: $(control_field Description)" ;;
    esac
    case $(control_field Depends) in
    *libc6*) ;;
    *) fail "Depends does not name the C library: $(control_field Depends)" ;;
    esac
    dpkg -x "$package" "$scratch/root"
    expect_working_texeol "$scratch/root/usr/bin/texeol"
    expect_manual_page "$scratch/root/usr/share/man/man1/texeol.1"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "ok: $mode"
