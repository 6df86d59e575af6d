#!/bin/sh
# A build without nlohmann-json stops at its configure, naming the library
# and the Debian package that brings it: texeol is never built without its
# JSON formats.
#   json_library_test.sh CMAKE SOURCE CXX-COMPILER
set -eu

cmake=$1 source=$2 compiler=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

set +e
"$cmake" -S "$source" -B "$scratch/build" -G Ninja -DTEXEOL_TESTS=OFF \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON \
    > "$scratch/output" 2>&1
status=$?
set -e
if [ "$status" -eq 0 ]; then
    echo "FAIL: configured without nlohmann-json:" >&2
    cat "$scratch/output" >&2
    exit 1
fi
# CMake wraps its messages at word boundaries.
message=$(tr -s ' \n' '  ' < "$scratch/output")
for words in "texeol needs nlohmann-json 3" "apt-get install nlohmann-json3-dev"; do
    case $message in
        *"$words"*) ;;
        *) echo "FAIL: the configure did not say \"$words\":" >&2
           cat "$scratch/output" >&2
           exit 1 ;;
    esac
done
echo "ok: no configure without nlohmann-json, and the message names it"
