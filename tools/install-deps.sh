#!/bin/sh
# Installs, where it is missing, what building texeol needs: a C++ compiler,
# CMake, Ninja, the JSON library nlohmann-json, and libeditorconfig, found
# through pkg-config, by which texeol reads each file's .editorconfig.
#   install-deps.sh [--test] [DEBIAN-PACKAGE...]
# --test adds what the test suite uses; further Debian package names (a
# cross compiler, say) may follow. Without root and without sudo it installs
# no Debian package: it names the missing packages and the command that
# installs them, and exits 1. The one tool from npm goes into .deps/ of this
# checkout, which needs no root.
set -e

missing=""
# need_command PROGRAM PACKAGE: PACKAGE brings PROGRAM.
need_command() {
    command -v "$1" >/dev/null 2>&1 || missing="$missing $2"
}
need_package() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" ||
        missing="$missing $1"
}

need_command cmake cmake
need_command ninja ninja-build
need_command c++ g++
# Header-only: found through its CMake package.
need_package nlohmann-json3-dev
need_command pkg-config pkg-config
need_package libeditorconfig-dev

if [ "${1-}" = --test ]; then
    shift
    # GoogleTest; the fault suite finds libfiu through pkg-config.
    need_package libgtest-dev
    # The manual page test formats with groff; the Debian package takes its
    # Depends line from dpkg-shlibdeps and is judged by lintian; rpmbuild
    # makes the .rpm, which rpm2cpio and cpio take apart.
    need_command groff groff-base
    need_command dpkg-shlibdeps dpkg-dev
    need_command lintian lintian
    need_command rpmbuild rpm
    need_command cpio cpio
    # The fault suite: libfiu's failure points and its POSIX preload.
    need_package libfiu-dev
    need_command fiu-run fiu-utils
    # The tests that a file's ACL, attributes and flags come over whole set
    # them with Debian's own tools; others watch texeol's system calls, run it
    # in a bindfs mount or from vim.
    need_command setfacl acl
    need_command setfattr attr
    need_command chattr e2fsprogs
    need_command strace strace
    need_command bindfs bindfs
    # A power cut is an XFS image's shutdown (mkfs.xfs and xfs_io stand in
    # /usr/sbin, which an ordinary user's PATH leaves out).
    need_package xfsprogs
    need_command vim.nox vim-nox
    # The pre-commit hooks are tried with pre-commit itself (which brings git).
    need_command pre-commit pre-commit
    # The SARIF logs are validated by Microsoft's SARIF Multitool, from npm.
    need_command npm npm
    sarif_multitool=yes
fi
for package in "$@"; do
    need_package "$package"
done

if [ -n "$missing" ]; then
    if [ "$(id -u)" -eq 0 ]; then
        SUDO=""
    elif command -v sudo >/dev/null 2>&1; then
        SUDO=sudo
    else
        echo "$0: these Debian packages are missing:$missing" >&2
        echo "$0: as root, install them with: apt-get install -y$missing" >&2
        exit 1
    fi
    echo "installing:$missing"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi

# The Multitool is a self-contained .NET program for x86-64 Linux. Its
# package would make it executable by an install script, which is not run:
# chmod does it.
if [ "${sarif_multitool-}" = yes ]; then
    case $0 in */*) tools=${0%/*} ;; *) tools=. ;; esac
    prefix="$(cd "$tools/.." && pwd)/.deps/npm"
    multitool="$prefix/node_modules/@microsoft/sarif-multitool-linux/Sarif.Multitool"
    if [ ! -f "$multitool" ]; then
        echo "installing from npm: @microsoft/sarif-multitool-linux into $prefix"
        npm install --prefix "$prefix" --no-save --no-audit --no-fund --ignore-scripts \
            @microsoft/sarif-multitool-linux@5.7.0
    fi
    chmod u+x "$multitool"
fi
