#!/bin/bash
# Times texeol against the tools a user would otherwise pick, on corpora it
# makes itself, and prints each ratio (texeol's time over the baseline's).
# Not part of the test suite: it measures and asserts nothing.
#
#   bash bench/run.sh [work directory]    (default: build-bench; about 1.6 GB)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=${1:-build-bench}

sh tools/install-deps.sh hyperfine dos2unix time

echo "== building a release texeol"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEXEOL_TESTS=OFF >/dev/null
cmake --build build-release >/dev/null
texeol=$root/build-release/texeol
c++ -O2 -std=c++20 -o build-release/make_corpus bench/make_corpus.cpp

mkdir -p "$work"
cd "$work"
echo "== making the corpora in $(pwd)"
size=$((256 * 1024 * 1024))
[ -f unix.tex ] || "$root/build-release/make_corpus" unix $size unix.tex
[ -f dos.tex ] || "$root/build-release/make_corpus" dos $size dos.tex
[ -f troubled.tex ] || "$root/build-release/make_corpus" troubled $((32 * 1024 * 1024)) troubled.tex
for form in unix dos; do
    if [ ! -d "tree-$form" ]; then
        mkdir -p "tree-$form"
        "$root/build-release/make_corpus" tree $form 2000 20480 "tree-$form"
    fi
done

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# Times a texeol command and its baseline side by side; remembers both means.
# Arguments: name, preparation (run before every timing), texeol, baseline.
compare() {
    local name=$1 prepare=$2 ours=$3 theirs=$4
    hyperfine --style basic --warmup 2 --min-runs 10 --prepare "$prepare" \
        --export-csv "$results/$name.csv" --command-name texeol "$ours" \
        --command-name baseline "$theirs" >"$results/$name.log" 2>&1 ||
        { cat "$results/$name.log"; exit 1; }
    awk -F, -v name="$name" -v ours="$ours" -v theirs="$theirs" '
        NR == 2 { t = $2 } NR == 3 { b = $2 }
        END { printf "%-30s %8.1f ms %8.1f ms %7.2f   %s  vs  %s\n",
              name, t * 1000, b * 1000, t / b, ours, theirs }' "$results/$name.csv" |
        tee -a "$results/table"
}

# Peak resident memory of one texeol run, in KiB.
peak_memory() {
    local name=$1
    shift
    /usr/bin/time -f "%M" -o "$results/memory" "$@" >/dev/null
    printf "%-30s %8s KiB   %s\n" "$name" "$(cat "$results/memory")" "$*" >>"$results/memory-table"
}

restore_dos_tree='rm -rf work-tree && cp -r tree-dos work-tree'
restore_unix_tree='rm -rf work-tree && cp -r tree-unix work-tree'

echo "== timing (ratio = texeol / baseline; lower is better)"
printf "%-30s %11s %11s %7s\n" "" "texeol" "baseline" "ratio"
compare "check unix vs wc -l" true "$texeol unix.tex" "wc -l unix.tex"
compare "check dos vs wc -l" true "$texeol dos.tex" "wc -l dos.tex"
compare "check unix vs dos2unix -i" true "$texeol unix.tex" "dos2unix -i unix.tex"
compare "check dos vs dos2unix -i" true "$texeol dos.tex" "dos2unix -i dos.tex"
compare "-fu unix vs dd conv=fsync" "cp unix.tex work-u.tex" "$texeol -fu work-u.tex" \
    "dd if=unix.tex of=work-dd.tex bs=16k conv=fsync status=none"
compare "round trip vs dos2unix+unix2dos" "cp dos.tex work-a.tex && cp dos.tex work-b.tex" \
    "$texeol -fu work-a.tex && $texeol -fdz work-a.tex" \
    "dos2unix -q work-b.tex && unix2dos -q work-b.tex"
compare "check tree vs dos2unix -i" true "sh -c '$texeol tree-dos/*'" "sh -c 'dos2unix -i tree-dos/*'"
compare "-fu tree vs dos2unix" "$restore_dos_tree" "sh -c '$texeol -fu work-tree/*'" \
    "sh -c 'dos2unix -q work-tree/*'"
compare "-fdz tree vs unix2dos" "$restore_unix_tree" "sh -c '$texeol -fdz work-tree/*'" \
    "sh -c 'unix2dos -q work-tree/*'"
compare "check troubled vs dos2unix -i" true "$texeol troubled.tex" "dos2unix -i troubled.tex"

echo "== peak resident memory of texeol"
cp dos.tex work-a.tex
peak_memory "check 256 MiB" "$texeol" unix.tex
peak_memory "-fu 256 MiB" "$texeol" -fu work-a.tex
peak_memory "-fd 256 MiB" "$texeol" -fd work-a.tex
peak_memory "check troubled, -p" "$texeol" -p troubled.tex
cat "$results/memory-table"
rm -rf work-tree work-a.tex work-b.tex work-u.tex work-dd.tex

echo "== machine"
lscpu | head -n 14
