#!/bin/bash
# Times texeol against the tools a user would otherwise pick, on corpora it
# makes itself, and prints each ratio (texeol's time over the baseline's,
# median against median) beside its target; ends with every row that has a
# target, met or missed, and where one tree direction's time goes. Not part
# of the test suite: it measures and asserts nothing.
#
#   bash bench/run.sh [work directory]    (default: build-bench; about 2 GB)
#   ROUNDS=5 bash bench/run.sh            (fewer rounds of each comparison)
#   PARTS="trees memory" bash bench/run.sh  (some of: files trees memory breakdown)
#
# The tree round trip is timed on the work directory's own file system and,
# when run as root, on a journaled ext4, an XFS and an ext4 without a journal,
# each an image loop-mounted in the work directory (mkfs defaults but the
# journal), the file systems users have. Everything runs at a low CPU and I/O
# priority, so that a shared machine's other work goes first; texeol and its
# baseline take turns, so both meet it alike.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=${1:-build-bench}

sh tools/install-deps.sh dos2unix time bc xfsprogs strace
renice -n 10 $$ >/dev/null
ionice -c 3 -p $$ 2>/dev/null || true
# Rounds of each comparison, after one that warms the caches.
ROUNDS=${ROUNDS:-11}
PARTS=${PARTS:-files trees memory breakdown}
wanted() {
    case " $PARTS " in *" $1 "*) return 0 ;; esac
    return 1
}

echo "== machine: $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg) at the start"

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
: >"$results/table"
mounted=""
clean_up() {
    for mount_point in $mounted; do
        umount "$mount_point" || true
    done
    rm -rf "$results"
}
trap clean_up EXIT

# A file system made afresh in an image of 1 GiB, loop-mounted at
# mnt-TYPE, holding a copy of the DOS tree; prints the mount point. The
# types: ext4, xfs, and ext4-nojournal.
mount_image() {
    local type=$1 image="$(pwd)/$1.img" mount_point="$(pwd)/mnt-$1"
    mkdir -p "$mount_point"
    if ! mountpoint -q "$mount_point"; then
        rm -f "$image"
        truncate -s 1G "$image"
        case $type in
            ext4) mkfs.ext4 -q -F "$image" ;;
            ext4-nojournal) mkfs.ext4 -q -F -O ^has_journal "$image" ;;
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

# The lowest and highest of the numbers in a file, in milliseconds.
range_ms() {
    sort -n "$1" | awk 'NR == 1 { low = $1 } { high = $1 } END { printf "%.1f-%.1f", low * 1000, high * 1000 }'
}

# Times a texeol command and its baseline in turns, each after the
# preparation, so that a machine that slows down or speeds up during the
# benchmark weighs on both alike; prints both medians, the ratio and the
# target the ratio should meet ("-" for none), then the range of each.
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
        -v t="$(median "$results/ours")" -v b="$(median "$results/theirs")" \
        -v t_range="$(range_ms "$results/ours")" -v b_range="$(range_ms "$results/theirs")" 'BEGIN {
            verdict = target == "-" ? "" : (t / b <= target ? "met" : "MISSED")
            printf "%-40s %9.1f ms %9.1f ms %6.2f %6s %-6s  (%s vs %s ms)  %s  vs  %s\n",
                   name, t * 1000, b * 1000, t / b, target, verdict, t_range, b_range, ours, theirs
        }' | tee -a "$results/table"
}

# A row that could not be measured in this run keeps its place in the table.
not_measured() {
    printf "%-40s %12s %12s %6s %6s %-6s  %s\n" "$1" "-" "-" "-" "$2" "NOT MEASURED" "$3" |
        tee -a "$results/table"
}

# Peak resident memory of one texeol run, in KiB, beside its limit: the
# largest resident set the kernel saw (/usr/bin/time's %M), which counts the
# pages of a file's window read in place as well as the heap.
peak_memory() {
    local name=$1 limit_kib=$2
    shift 2
    /usr/bin/time -f "%M" -o "$results/memory" "$@" >/dev/null
    local peak
    peak=$(cat "$results/memory")
    printf "%-40s %8s KiB  at most %5s KiB %-6s  %s\n" "$name" "$peak" "$limit_kib" \
        "$([ "$peak" -le "$limit_kib" ] && echo met || echo MISSED)" "$*" | tee -a "$results/table"
}

restore_dos_tree='rm -rf work-tree && cp -r tree-dos work-tree'
restore_unix_tree='rm -rf work-tree && cp -r tree-unix work-tree'
two_cores='taskset -c 0,1'
one_core='taskset -c 0'

echo "== timing (ratio = texeol / baseline; lower is better)"
printf "%-40s %12s %12s %6s %6s\n" "" "texeol" "baseline" "ratio" "target"
if wanted files; then
    compare "check unix vs wc -l" 1.0 true "$texeol unix.tex" "wc -l unix.tex"
    compare "check dos vs wc -l" 1.0 true "$texeol dos.tex" "wc -l dos.tex"
    compare "check unix vs wc -l, one core" 0.7 true "$one_core $texeol unix.tex" \
        "$one_core wc -l unix.tex"
    compare "check dos vs wc -l, one core" 0.7 true "$one_core $texeol dos.tex" \
        "$one_core wc -l dos.tex"
    compare "check unix vs dos2unix -i" - true "$texeol unix.tex" "dos2unix -i unix.tex"
    compare "check dos vs dos2unix -i" - true "$texeol dos.tex" "dos2unix -i dos.tex"
    compare "-fu unix vs dd conv=fsync" 0.85 "cp unix.tex work-u.tex" "$texeol -fu work-u.tex" \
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

# The round trip of the 2,000 DOS files, forced (-fu, -fdz) and strict (-us,
# -ds), against dos2unix then unix2dos, on all cores and on two; `name`
# names the place, the targets are those of its file system.
time_tree_round_trips() {
    local name=$1 dir=$2 forced_target=$3 forced_two=$4 strict_target=$5 strict_two=$6
    local restore="rm -rf $dir/work-tree && cp -r $dir/tree-dos $dir/work-tree"
    local theirs="dos2unix -q $dir/work-tree/* && unix2dos -q $dir/work-tree/*"
    [ -d "$dir/tree-dos" ] || cp -r tree-dos "$dir/tree-dos"
    if [ "$forced_target" != skip ]; then
        local forced="$texeol -fu $dir/work-tree/* && $texeol -fdz $dir/work-tree/*"
        compare "tree round trip, $name" "$forced_target" "$restore" "sh -c '$forced'" \
            "sh -c '$theirs'"
        compare "tree round trip, $name, 2 cores" "$forced_two" "$restore" \
            "$two_cores sh -c '$forced'" "$two_cores sh -c '$theirs'"
    fi
    local strict="$texeol -us $dir/work-tree/* && $texeol -ds $dir/work-tree/*"
    compare "-us -ds round trip, $name" "$strict_target" "$restore" "sh -c '$strict'" \
        "sh -c '$theirs'"
    compare "-us -ds round trip, $name, 2 cores" "$strict_two" "$restore" \
        "$two_cores sh -c '$strict'" "$two_cores sh -c '$theirs'"
}

# The images: type, then the targets of the strict round trip on all cores
# and on two. The forced round trip is timed on the two with a journal.
images="ext4:0.45:0.55 xfs:0.45:0.55 ext4-nojournal:0.35:0.45"
if wanted trees; then
    time_tree_round_trips checkout "$(pwd)" 0.8 1.0 - -
    for entry in $images; do
        IFS=: read -r type all two <<<"$entry"
        if [ "$(id -u)" -ne 0 ]; then
            not_measured "-us -ds round trip, $type" "$all" "(loop-mounting an image needs root)"
            not_measured "-us -ds round trip, $type, 2 cores" "$two" "(the same)"
            continue
        fi
        mount_point=$(mount_image "$type")
        mounted="$mounted $mount_point"
        forced=skip forced_two=skip
        if [ "$type" != ext4-nojournal ]; then
            forced=0.8 forced_two=1.0
        fi
        time_tree_round_trips "$type" "$mount_point" "$forced" "$forced_two" "$all" "$two"
    done
fi

if wanted memory; then
    echo "== peak resident memory of texeol"
    cp dos.tex work-a.tex
    peak_memory "check 256 MiB" 4096 "$texeol" unix.tex
    peak_memory "-fu 256 MiB" 4096 "$texeol" -fu work-a.tex
    peak_memory "-fd 256 MiB" 4096 "$texeol" -fd work-a.tex
    peak_memory "check troubled, -p" 4096 "$texeol" -p troubled.tex
    # The JSON formats write each finding as it comes: their memory must not
    # grow with the millions of findings of -p over the troubled file.
    for format in sarif codeclimate json; do
        peak_memory "--format=$format troubled, -p" 4096 "$texeol" --format=$format -p troubled.tex
    done
    rm -rf work-tree && cp -r tree-dos work-tree
    peak_memory "-fu tree of 2,000" 8192 sh -c "exec $texeol -fu work-tree/*"
    rm -rf work-tree && cp -r tree-large work-tree
    peak_memory "-us tree of 20,000" 8192 sh -c "exec $texeol -us work-tree/*"
    peak_memory "check tree of 20,000" 8192 sh -c "exec $texeol work-tree/*"
    rm -rf work-tree work-a.tex work-b.tex work-u.tex work-dd.tex
fi

# Where the time of one -us over the 2,000 DOS files goes, thread by thread,
# from strace -f -ttt -T: each thread's span and the time it waited on a
# futex (for work, or for another thread); the rest is its busy time, of
# which its flushes (syncfs, fsync, fdatasync, sync_file_range) and its
# renames are told apart; the main thread apart from the others (the
# workers, and the one that lets go of renamed files' old texts). strace
# stops texeol at those calls alone (its
# seccomp filter lets every other call through untouched), which slows them
# but changes nothing texeol prints or does; the untraced time of the same
# direction is given beside.
break_down_one_direction() {
    local name=$1 dir=$2
    local restore="rm -rf $dir/work-tree && cp -r $dir/tree-dos $dir/work-tree"
    local direction="exec $texeol -us $dir/work-tree/*"
    : >"$results/untraced"
    for round in 0 1 2 3; do
        sh -c "$restore"
        local t
        t=$(time_once "$direction")
        [ "$round" -eq 0 ] || echo "$t" >>"$results/untraced"
    done
    sh -c "$restore"
    local start=$EPOCHREALTIME
    # The shell's process becomes texeol's, whose main thread has its id.
    strace -f --seccomp-bpf -ttt -T -o "$results/trace" \
        -e trace=futex,syncfs,fsync,fdatasync,sync_file_range,renameat2,renameat,rename \
        sh -c "echo \$\$ >'$results/main'; $direction" >/dev/null
    local traced
    traced=$(echo "$EPOCHREALTIME - $start" | bc)
    echo "== where the time of one direction goes: -us over 2,000 DOS files, $name"
    printf "   untraced %.1f ms (median of 3), traced %.1f ms\n" \
        "$(echo "$(median "$results/untraced") * 1000" | bc)" "$(echo "$traced * 1000" | bc)"
    awk -v files=2000 -v main="$(cat "$results/main")" '
        function kind(call) {
            if (call == "futex") return "wait"
            if (call ~ /^(syncfs|fsync|fdatasync|sync_file_range)$/) return "flush"
            return "rename"
        }
        $2 ~ /^[0-9]+\.[0-9]+$/ {
            tid = $1; at = $2 + 0
            if (!(tid in first)) { first[tid] = at; order[++threads] = tid }
            if (at > last[tid]) last[tid] = at
            if ($NF !~ /^<[0-9.]+>$/) next          # unfinished: its time comes when it resumes
            took = substr($NF, 2, length($NF) - 2) + 0
            if ($3 == "<...") call = $4; else { call = $3; sub(/\(.*/, "", call) }
            group = tid == main ? "main" : "workers"
            k = kind(call)
            spent[group, k] += took; calls[group, k]++
            by_call[group, call] += took; count_of[group, call]++
            if (k == "flush") flushes[call] = 1
        }
        END {
            for (i = 1; i <= threads; i++) {
                group = order[i] == main ? "main" : "workers"
                span[group] += last[order[i]] - first[order[i]]
                members[group]++
            }
            printf "   %-12s %7s %9s %9s %9s %18s %18s %9s\n", "", "threads", "span ms",
                   "wait ms", "busy ms", "flushes ms (calls)", "renames ms (calls)", "rest ms"
            for (g = 1; g <= 2; g++) {
                group = g == 1 ? "main" : "workers"
                if (!members[group]) continue
                busy[group] = span[group] - spent[group, "wait"]
                printf "   %-12s %7d %9.1f %9.1f %9.1f %10.1f (%5d) %10.1f (%5d) %9.1f\n",
                       group == "main" ? "main thread" : "other threads", members[group],
                       span[group] * 1000, spent[group, "wait"] * 1000, busy[group] * 1000,
                       spent[group, "flush"] * 1000, calls[group, "flush"],
                       spent[group, "rename"] * 1000, calls[group, "rename"],
                       (busy[group] - spent[group, "flush"] - spent[group, "rename"]) * 1000
            }
            for (call in flushes) {
                for (g = 1; g <= 2; g++) {
                    group = g == 1 ? "main" : "workers"
                    if (count_of[group, call])
                        printf "   %s on the %s: %d calls, %.1f ms, %.0f us each\n", call,
                               group == "main" ? "main thread" : "other threads", count_of[group, call],
                               by_call[group, call] * 1000,
                               by_call[group, call] * 1e6 / count_of[group, call]
                }
            }
            printf "   the main thread, per file: %.0f us busy, of which renames %.0f us, flushes %.0f us\n",
                   busy["main"] * 1e6 / files, spent["main", "rename"] * 1e6 / files,
                   spent["main", "flush"] * 1e6 / files
        }' "$results/trace" | tee -a "$results/breakdown"
}

if wanted breakdown; then
    place="checkout" place_dir=$(pwd)
    if [ "$(id -u)" -eq 0 ]; then
        place_dir=$(mount_image ext4)
        case " $mounted " in *" $place_dir "*) ;; *) mounted="$mounted $place_dir" ;; esac
        place="journaled ext4 image"
    fi
    [ -d "$place_dir/tree-dos" ] || cp -r tree-dos "$place_dir/tree-dos"
    break_down_one_direction "$place" "$place_dir"
fi

echo "== every row with a target"
grep -E " (met|MISSED|NOT MEASURED) " "$results/table" || echo "   (none in the parts run: $PARTS)"

echo "== machine"
echo "load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
lscpu | head -n 14
