#!/bin/bash
# Times texeol against the tools a user would otherwise pick, on corpora it
# makes itself, and prints each ratio (texeol's time over the baseline's,
# median against median) beside its target. Not part of the test suite: it
# measures and asserts nothing.
#
#   bash bench/run.sh [work directory]    (default: build-bench; about 2 GB)
#   ROUNDS=5 bash bench/run.sh            (fewer rounds of each comparison)
#   PARTS="trees memory" bash bench/run.sh  (some of: files trees memory)
#
# The tree round trip is timed on the work directory's own file system and,
# when run as root, on a journaled ext4 and an XFS image loop-mounted in the
# work directory (mkfs defaults), the file systems users have. Everything
# runs at a low CPU and I/O priority, so that a shared machine's other work
# goes first; texeol and its baseline take turns, so both meet it alike.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=${1:-build-bench}

sh tools/install-deps.sh dos2unix time bc xfsprogs
renice -n 10 $$ >/dev/null
ionice -c 3 -p $$ 2>/dev/null || true
# Rounds of each comparison, after one that warms the caches.
ROUNDS=${ROUNDS:-11}
PARTS=${PARTS:-files trees memory}
wanted() {
    case " $PARTS " in *" $1 "*) return 0 ;; esac
    return 1
}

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
if [ ! -d tree-large ]; then
    mkdir -p tree-large
    "$root/build-release/make_corpus" tree dos 20000 2048 tree-large
fi

results=$(mktemp -d)
mounted=""
clean_up() {
    for mount_point in $mounted; do
        umount "$mount_point" || true
    done
    rm -rf "$results"
}
trap clean_up EXIT

# A file system made afresh in an image of 1 GiB, loop-mounted at
# mnt-TYPE, holding a copy of the DOS tree; prints the mount point.
mount_image() {
    local type=$1 image="$(pwd)/$1.img" mount_point="$(pwd)/mnt-$1"
    mkdir -p "$mount_point"
    if ! mountpoint -q "$mount_point"; then
        rm -f "$image"
        truncate -s 1G "$image"
        case $type in
            ext4) mkfs.ext4 -q -F "$image" ;;
            xfs) mkfs.xfs -q -f "$image" ;;
        esac
        mount -o loop "$image" "$mount_point"
    fi
    rm -rf "$mount_point/tree-dos"
    cp -r tree-dos "$mount_point/tree-dos"
    echo "$mount_point"
}

# Seconds, to the microsecond, that one run of a shell command takes.
time_once() {
    local start=$EPOCHREALTIME
    sh -c "$1" >/dev/null 2>&1
    echo "$EPOCHREALTIME - $start" | bc
}

# The median of the numbers in a file, one a line.
median() {
    sort -n "$1" | awk '{ v[NR] = $1 } END { print (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2 }'
}

# Times a texeol command and its baseline in turns, each after the
# preparation, so that a machine that slows down or speeds up during the
# benchmark weighs on both alike; prints both medians, the ratio and the
# target the ratio should meet ("-" for none).
# Arguments: name, target, preparation, texeol, baseline.
compare() {
    local name=$1 target=$2 prepare=$3 ours=$4 theirs=$5
    : >"$results/ours" && : >"$results/theirs"
    for round in $(seq 0 "$ROUNDS"); do
        sh -c "$prepare"
        local a b
        a=$(time_once "$ours")
        sh -c "$prepare"
        b=$(time_once "$theirs")
        if [ "$round" -gt 0 ]; then # round 0 warms the caches
            echo "$a" >>"$results/ours"
            echo "$b" >>"$results/theirs"
        fi
    done
    awk -v name="$name" -v target="$target" -v ours="$ours" -v theirs="$theirs" \
        -v t="$(median "$results/ours")" -v b="$(median "$results/theirs")" 'BEGIN {
            verdict = target == "-" ? "" : (t / b <= target ? "met" : "MISSED")
            printf "%-34s %9.1f ms %9.1f ms %6.2f %6s %-6s  %s  vs  %s\n",
                   name, t * 1000, b * 1000, t / b, target, verdict, ours, theirs
        }' | tee -a "$results/table"
}

# Peak resident memory of one texeol run, in KiB, beside its limit.
peak_memory() {
    local name=$1 limit_kib=$2
    shift 2
    /usr/bin/time -f "%M" -o "$results/memory" "$@" >/dev/null
    local peak
    peak=$(cat "$results/memory")
    printf "%-34s %8s KiB  under %5s KiB %-6s  %s\n" "$name" "$peak" "$limit_kib" \
        "$([ "$peak" -lt "$limit_kib" ] && echo met || echo MISSED)" "$*"
}

restore_dos_tree='rm -rf work-tree && cp -r tree-dos work-tree'
restore_unix_tree='rm -rf work-tree && cp -r tree-unix work-tree'
two_cores='taskset -c 0,1'

echo "== timing (ratio = texeol / baseline; lower is better)"
printf "%-34s %12s %12s %6s %6s\n" "" "texeol" "baseline" "ratio" "target"
if wanted files; then
compare "check unix vs wc -l" 1.0 true "$texeol unix.tex" "wc -l unix.tex"
compare "check dos vs wc -l" 1.0 true "$texeol dos.tex" "wc -l dos.tex"
compare "check unix vs dos2unix -i" - true "$texeol unix.tex" "dos2unix -i unix.tex"
compare "check dos vs dos2unix -i" - true "$texeol dos.tex" "dos2unix -i dos.tex"
compare "-fu unix vs dd conv=fsync" 1.0 "cp unix.tex work-u.tex" "$texeol -fu work-u.tex" \
    "dd if=unix.tex of=work-dd.tex bs=16k conv=fsync status=none"
compare "round trip vs dos2unix+unix2dos" 0.2 "cp dos.tex work-a.tex && cp dos.tex work-b.tex" \
    "$texeol -fu work-a.tex && $texeol -fdz work-a.tex" \
    "dos2unix -q work-b.tex && unix2dos -q work-b.tex"
compare "check tree vs dos2unix -i" 0.33 true "sh -c '$texeol tree-dos/*'" \
    "sh -c 'dos2unix -i tree-dos/*'"
compare "-fu tree vs dos2unix" - "$restore_dos_tree" "sh -c '$texeol -fu work-tree/*'" \
    "sh -c 'dos2unix -q work-tree/*'"
compare "-fdz tree vs unix2dos" - "$restore_unix_tree" "sh -c '$texeol -fdz work-tree/*'" \
    "sh -c 'unix2dos -q work-tree/*'"
compare "check unix vs wc -l, 2 cores" 1.0 true "$two_cores $texeol unix.tex" \
    "$two_cores wc -l unix.tex"
compare "check troubled vs dos2unix -i" - true "$texeol troubled.tex" "dos2unix -i troubled.tex"
fi

# The tree round trip where users keep their trees: the work directory's own
# file system, and a journaled ext4 and an XFS when we may mount them.
tree_places="checkout:$(pwd)"
wanted trees || tree_places=""
if [ -n "$tree_places" ] && [ "$(id -u)" -eq 0 ]; then
    for type in ext4 xfs; do
        mount_point=$(mount_image $type)
        mounted="$mounted $mount_point"
        tree_places="$tree_places $type:$mount_point"
    done
fi
for place in $tree_places; do
    name=${place%%:*} dir=${place#*:}
    restore="rm -rf $dir/work-tree && cp -r $dir/tree-dos $dir/work-tree"
    [ -d "$dir/tree-dos" ] || cp -r tree-dos "$dir/tree-dos"
    compare "tree round trip, $name" 0.8 "$restore" \
        "sh -c '$texeol -fu $dir/work-tree/* && $texeol -fdz $dir/work-tree/*'" \
        "sh -c 'dos2unix -q $dir/work-tree/* && unix2dos -q $dir/work-tree/*'"
    compare "tree round trip, $name, 2 cores" 1.0 "$restore" \
        "$two_cores sh -c '$texeol -fu $dir/work-tree/* && $texeol -fdz $dir/work-tree/*'" \
        "$two_cores sh -c 'dos2unix -q $dir/work-tree/* && unix2dos -q $dir/work-tree/*'"
done

if wanted memory; then
echo "== peak resident memory of texeol"
cp dos.tex work-a.tex
peak_memory "check 256 MiB" 4096 "$texeol" unix.tex
peak_memory "-fu 256 MiB" 4096 "$texeol" -fu work-a.tex
peak_memory "-fd 256 MiB" 4096 "$texeol" -fd work-a.tex
peak_memory "check troubled, -p" 4096 "$texeol" -p troubled.tex
rm -rf work-tree && cp -r tree-dos work-tree
peak_memory "-fu tree of 2,000" 8192 sh -c "exec $texeol -fu work-tree/*"
rm -rf work-tree && cp -r tree-large work-tree
peak_memory "-us tree of 20,000" 8192 sh -c "exec $texeol -us work-tree/*"
peak_memory "check tree of 20,000" 8192 sh -c "exec $texeol work-tree/*"
rm -rf work-tree work-a.tex work-b.tex work-u.tex work-dd.tex
fi

echo "== machine"
lscpu | head -n 14
