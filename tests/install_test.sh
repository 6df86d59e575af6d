#!/bin/sh
# Installs the build as a user or a distribution would, and runs what got
# installed.
#   install_test.sh prefix BUILD SOURCE VERSION           cmake --install into a prefix
#   install_test.sh deb    BUILD SOURCE VERSION PACKAGER  cpack a .deb, lintian it, dpkg -x it
#   install_test.sh rpm    BUILD SOURCE VERSION PACKAGER  cpack an .rpm, rpm2cpio it
set -eu
export LC_ALL=C

mode=$1 build=$2 source=$3 version=$4 packager=${5-}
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

# The manual page, compressed as distributions ship it.
expect_manual_page() {
    page=$1
    [ -f "$page" ] || fail "no manual page $page"
    gzip -dc "$page" > "$scratch/page" || fail "$page is not gzip data"
    cmp "$source/doc/texeol.1" "$scratch/page" || fail "$page does not hold doc/texeol.1"
}

# Makes the package of one generator in a scratch directory; prints its path.
make_package() {
    generator=$1 pattern=$2
    (cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -G "$generator" -B "$scratch/out" > cpack.log 2>&1) ||
        { cat "$scratch/cpack.log" >&2; fail "cpack could not make the $generator package"; }
    set -- "$scratch"/out/$pattern
    [ -f "$1" ] || fail "no $pattern made: $(ls "$scratch/out")"
    echo "$1"
}

# Every file a package holds, one a line, sorted: the test below names
# them all, so that a file slipping in or going missing shows.
expect_files() {
    listing=$1 expected=$2
    [ "$listing" = "$expected" ] || fail "the package holds:
$listing
not:
$expected"
}

# The RPM changelog that the entries of a Debian changelog make, newest
# first, as dpkg-parsechangelog reads them.
rpm_changelog_of() {
    changelog=$1
    entries=$(dpkg-parsechangelog -l "$changelog" --format rfc822 --all | grep -c '^Version: ')
    entry=0
    while [ "$entry" -lt "$entries" ]; do
        date=$(date -u -d "$(changelog_field Date)" '+%a %b %d %Y')
        echo "* $date $(changelog_field Maintainer) - $(changelog_field Version)"
        changelog_field Changes | sed -e '1,/^\.$/d' -e 's/^  \* /- /' -e 's/^    /  /'
        echo
        entry=$((entry + 1))
    done
}
changelog_field() {
    dpkg-parsechangelog -l "$changelog" --offset "$entry" --count 1 -S "$1"
}

# The file and what it should hold, but for blank lines at its end, or a
# failure showing both.
expect_text() {
    [ "$(cat "$1")" = "$2" ] || fail "$3:
$(cat "$1")
not:
$2"
}

# One field of the package's control file.
control_field() {
    dpkg-deb --field "$package" "$1"
}

case $mode in
prefix)
    cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
    expect_working_texeol "$scratch/prefix/bin/texeol"
    expect_manual_page "$scratch/prefix/share/man/man1/texeol.1.gz"
    [ ! -e "$scratch/prefix/share/doc" ] || fail "a plain install holds package files: $(ls -R "$scratch/prefix/share/doc")"
    ;;
deb)
    package=$(make_package DEB "texeol_${version}-*_*.deb")
    [ "$(control_field Package)" = texeol ] || fail "Package: $(control_field Package)"
    case $(control_field Version) in
    "$version"-[1-9]*) ;;
    *) fail "Version: $(control_field Version), not $version and a Debian revision" ;;
    esac
    [ "$(control_field Section)" = text ] || fail "Section: $(control_field Section)"
    [ "$(control_field Priority)" = optional ] || fail "Priority: $(control_field Priority)"
    [ "$(control_field Maintainer)" = "$packager" ] ||
        fail "Maintainer: $(control_field Maintainer), not the packager $packager"
    case $(control_field Description) in
    *TeX*' '*) ;;
    *) fail "Description: $(control_field Description)" ;;
    esac
    case $(control_field Depends) in
    *libc6*) ;;
    *) fail "Depends does not name the C library: $(control_field Depends)" ;;
    esac
    expect_files "$(dpkg-deb --fsys-tarfile "$package" | tar -t | grep -v '/$' | sort)" "\
./usr/bin/texeol
./usr/share/doc/texeol/changelog.Debian.gz
./usr/share/doc/texeol/copyright
./usr/share/lintian/overrides/texeol
./usr/share/man/man1/texeol.1.gz"
    # Errors and warnings fail; pedantic, info and experimental tags are
    # shown in the log. packaging/lintian-overrides says why its tags are
    # overridden.
    lintian --fail-on error,warning --display-info --pedantic --display-experimental \
        "$package" > "$scratch/lintian.log" 2>&1 ||
        { cat "$scratch/lintian.log" >&2; fail "lintian rejects $package"; }
    cat "$scratch/lintian.log"
    dpkg -x "$package" "$scratch/root"
    expect_working_texeol "$scratch/root/usr/bin/texeol"
    expect_manual_page "$scratch/root/usr/share/man/man1/texeol.1.gz"
    doc="$scratch/root/usr/share/doc/texeol"
    head -n 1 "$doc/copyright" | grep -q '^Format: .*copyright-format/1.0/$' ||
        fail "copyright is not in the machine-readable format: $(head -n 1 "$doc/copyright")"
    grep -q '^Copyright: .*the texeol developers$' "$doc/copyright" || fail "copyright names no holder"
    gzip -dc "$doc/changelog.Debian.gz" > "$scratch/changelog"
    [ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$(control_field Version)" ] ||
        fail "changelog.Debian's last entry is $(dpkg-parsechangelog -l "$scratch/changelog" -S Version), the package $(control_field Version)"
    ;;
rpm)
    package=$(make_package RPM "texeol-${version}-*.rpm")
    [ "$(rpm -qp --queryformat '%{NAME} %{VERSION} %{LICENSE}' "$package" 2>/dev/null)" = "texeol $version MIT" ] ||
        fail "name, version and license: $(rpm -qp --queryformat '%{NAME} %{VERSION} %{LICENSE}' "$package" 2>&1)"
    [ "$(rpm -qp --queryformat '%{PACKAGER}' "$package" 2>/dev/null)" = "$packager" ] ||
        fail "Packager: $(rpm -qp --queryformat '%{PACKAGER}' "$package" 2>&1), not $packager"
    # The package's changelog is the Debian one's, entry by entry.
    rpm -qp --changelog "$package" > "$scratch/rpm-changelog" 2>/dev/null
    expect_text "$scratch/rpm-changelog" "$(rpm_changelog_of "$source/packaging/changelog.Debian")" \
        "the .rpm's changelog is"
    # And so are two entries, with a ";" and a "%" that CMake and rpmbuild
    # would each take for their own.
    cat > "$scratch/changelog.Debian" <<'EOF'
texeol (1.1.0-2) unstable; urgency=low

  * A second entry; a semicolon, and 100% of a percent sign, not %{name}.
  * Another item,
    over two lines.

 -- Jane Roe <jane@example.org>  Mon, 4 Jan 2027 09:00:00 +0000

texeol (1.0.0-1) unstable; urgency=medium

  * First release.

 -- texeol developers <texeol@example.org>  Sun, 20 Dec 2026 12:00:00 +0000
EOF
    cmake -P "$source/cmake/rpm_changelog.cmake" "$scratch/changelog.Debian" "$scratch/two-entries"
    # rpmbuild reads "%%" as "%".
    expect_text "$scratch/two-entries" "$(rpm_changelog_of "$scratch/changelog.Debian" | sed 's/%/%%/g')" \
        "two entries make the RPM changelog"
    # rpmbuild adds the binary's build-id links under /usr/lib/.build-id.
    expect_files "$(rpm -qpl "$package" 2>/dev/null | grep -v '^/usr/lib/\.build-id' | sort)" "\
/usr/bin/texeol
/usr/share/licenses/texeol
/usr/share/licenses/texeol/LICENSE
/usr/share/man/man1/texeol.1.gz"
    mkdir "$scratch/root"
    (cd "$scratch/root" && rpm2cpio "$package" | cpio -id --quiet) || fail "rpm2cpio | cpio could not extract $package"
    expect_working_texeol "$scratch/root/usr/bin/texeol"
    expect_manual_page "$scratch/root/usr/share/man/man1/texeol.1.gz"
    cmp "$source/LICENSE" "$scratch/root/usr/share/licenses/texeol/LICENSE" || fail "the package's LICENSE differs"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "ok: $mode"
