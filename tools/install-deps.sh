#!/bin/sh
# Installs what building and testing texeol needs, where it is missing.
# Extra Debian package names may be given as arguments.
set -e

missing=""
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v ninja >/dev/null 2>&1 || missing="$missing ninja-build"
command -v c++ >/dev/null 2>&1 || missing="$missing g++"
[ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
# The manual page test formats with groff; the Debian package takes its
# Depends line from dpkg-shlibdeps.
command -v groff >/dev/null 2>&1 || missing="$missing groff-base"
command -v dpkg-shlibdeps >/dev/null 2>&1 || missing="$missing dpkg-dev"
# The fault suite: libfiu's failure points and its POSIX preload.
[ -f /usr/include/fiu-control.h ] || missing="$missing libfiu-dev"
command -v fiu-run >/dev/null 2>&1 || missing="$missing fiu-utils"
# ACLs and extended attributes are set by Debian's own tools in the tests
# that they come over whole.
command -v setfacl >/dev/null 2>&1 || missing="$missing acl"
command -v setfattr >/dev/null 2>&1 || missing="$missing attr"
# The pre-commit hooks are tried with pre-commit itself (which brings git).
command -v pre-commit >/dev/null 2>&1 || missing="$missing pre-commit"
# ---- The package tests: lintian judges the .deb; rpmbuild makes the .rpm,
# which rpm2cpio and cpio take apart.
command -v lintian >/dev/null 2>&1 || missing="$missing lintian"
command -v rpmbuild >/dev/null 2>&1 || missing="$missing rpm"
command -v cpio >/dev/null 2>&1 || missing="$missing cpio"
# ----
for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing="$missing $package"
done

if [ -n "$missing" ]; then
    echo "installing:$missing"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
