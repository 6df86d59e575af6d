#!/bin/sh
# The pre-commit hooks of .pre-commit-hooks.yaml, run as a user runs them:
# `pre-commit try-repo` against this checkout, in a scratch git repository
# of TeX sources, with the texeol being built first on the PATH. The hooks
# are language: system, so nothing is downloaded; git may use local paths
# only. HOME, the caches and every temporary file stay in a scratch directory.
#   pre_commit_test.sh TEXEOL SOURCE
set -eu
export LC_ALL=C

texeol=$1 source=$2
case $texeol in /*) ;; *) texeol="$PWD/$texeol" ;; esac

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/home" "$scratch/tmp" "$scratch/bin" "$scratch/work"
ln -s "$texeol" "$scratch/bin/texeol"
export HOME="$scratch/home" TMPDIR="$scratch/tmp" XDG_CACHE_HOME="$scratch/home/cache"
export PRE_COMMIT_HOME="$scratch/home/pre-commit" PATH="$scratch/bin:$PATH"
export GIT_CONFIG_NOSYSTEM=1 GIT_ALLOW_PROTOCOL=file
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9
git config --global user.name "texeol test"
git config --global user.email "texeol-test@example.invalid"
git config --global init.defaultBranch main
git config --global core.autocrlf false
# The checkout may belong to another user than the one running the tests.
git config --global safe.directory '*'

# try-repo takes the hooks as committed in the checkout, with its uncommitted
# changes to tracked files. Outside a git checkout (a source archive), or
# before the file is added, the same file is tried from a repository of its own.
if git -C "$source" ls-files --error-unmatch .pre-commit-hooks.yaml >/dev/null 2>&1; then
    hooks=$source
else
    hooks="$scratch/hooks"
    git init -q "$hooks"
    cp "$source/.pre-commit-hooks.yaml" "$hooks/"
    git -C "$hooks" add .pre-commit-hooks.yaml
    git -C "$hooks" commit -q -m hooks
fi

status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

# run_hook TITLE HOOK EXPECTED-STATUS: runs the hook on the staged files.
run_hook() {
    title=$1
    set +e
    output=$(pre-commit try-repo --color never "$hooks" "$2" 2>&1)
    got=$?
    set -e
    [ "$got" -eq "$3" ] || fail "$title: pre-commit exited with $got, not $3:
$output"
}

# expect_line TITLE TEXT...: the output holds a line ending in TEXT (which may
# hold a TAB, written \t); "!" first: holds none.
expect_line() {
    title=$1
    shift
    negate=false
    if [ "$1" = "!" ]; then
        negate=true
        shift
    fi
    for text in "$@"; do
        line=$(printf %b "$text")
        if printf '%s\n' "$output" | grep -aqF -e "$line"; then
            ! $negate || fail "$title: the output shows \"$text\":
$output"
        else
            $negate || fail "$title: the output lacks \"$text\":
$output"
        fi
    done
}

# expect_bytes TITLE FILE BYTES: the file holds exactly these bytes (printf).
expect_bytes() {
    printf %b "$3" > "$scratch/expected"
    cmp -s -- "$scratch/expected" "$2" || fail "$1: $2 holds$(od -An -c -- "$2" | tr -s " \n" " ")"
}

new_repository() {
    repository="$scratch/work/$1"
    git init -q "$repository"
    cd "$repository"
}

# Clean Unix text passes both hooks, and other files are not looked at.
new_repository clean
printf 'a\nb\n' > ch1.tex
printf 'a\nb\n' > style.sty
: > empty.tex
printf 'a\r\nb\r\n' > notes.txt
git add .
run_hook "clean sources, check" texeol-check 0
expect_line "clean sources, check" "texeol check" "Passed"
run_hook "clean sources, fix" texeol-fix 0
expect_line "clean sources, fix" "Passed"
expect_bytes "clean sources, fix" notes.txt 'a\r\nb\r\n'
git diff --quiet || fail "clean sources: the hooks changed files"

# The check fails on every finding, names each with its line and column for
# every TeX suffix, in either case, and changes nothing; clean files print
# nothing.
suffixes=$(grep -v '^#' "$source/doc/tex-suffixes.txt")
new_repository findings
printf 'a\r\nb\r\n' > dos.tex
printf 'a\r\nb\n' > mixed.tex
printf 'a\rb\r\n' > solo-cr.tex
printf 'a\nb\n' > unix.tex
for suffix in $suffixes TEX Def; do
    printf 'a\r\nb\r\n' > "dos.$suffix"
done
printf 'a\r\nb\r\n' > notes.txt
git add .
run_hook "findings, check" texeol-check 1
expect_line "findings, check" "- exit code: 2" \
    "dos.tex:1:2: error: CR LF line end: DOS text, Unix text required" \
    "mixed.tex:2:2: error: mixed line ends: LF here, CR LF on line 1" \
    "solo-cr.tex:1:2: error: solo CR (^M)"
for suffix in $suffixes TEX Def; do
    expect_line "findings, check" "dos.$suffix:1:2: error: CR LF line end"
done
expect_line "findings, check" ! "notes.txt" "files were modified" "unix.tex" "DOS text "
git diff --quiet || fail "findings: texeol-check changed files"


# texeol runs once for all the files (require_serial), however many: one
# summary, whatever pre-commit's own share of the files among processors.
[ "$(printf '%s\n' "$output" | grep -c "checked files are not clean")" -eq 1 ] ||
    fail "findings, check: not one summary:
$output"

# The fix makes every file clean Unix text, whatever it held; pre-commit
# fails the commit because files changed, as for its own fixers. Once the
# fixes are staged both hooks pass.
run_hook "findings, fix" texeol-fix 1
expect_line "findings, fix" "files were modified by this hook" \
    "dos.tex: note: fixed to Unix text: 2 CR LF" \
    "mixed.tex: note: fixed to Unix text: 1 CR LF" \
    "solo-cr.tex: note: fixed to Unix text: 1 CR LF, 1 lone CR"
expect_line "findings, fix" ! "- exit code:"
expect_bytes "findings, fix" dos.tex 'a\nb\n'
expect_bytes "findings, fix" dos.bib 'a\nb\n'
expect_bytes "findings, fix" dos.TEX 'a\nb\n'
expect_bytes "findings, fix" mixed.tex 'a\nb\n'
expect_bytes "findings, fix" solo-cr.tex 'a\nb\n'
expect_bytes "findings, fix" notes.txt 'a\r\nb\r\n'
git add -u
run_hook "findings, fixed, fix" texeol-fix 0
expect_line "findings, fixed, fix" ! "files were modified" "fixed to"
run_hook "findings, fixed, check" texeol-check 0

# A binary file is what the fix cannot mend: it is left as it is, named,
# and the hook fails with texeol's status.
new_repository binary
printf 'a\r\n' > dos.tex
printf 'a\0b\r\n' > binary.tex
git add .
run_hook "a binary file, fix" texeol-fix 1
expect_line "a binary file, fix" "- exit code: 2" "binary.tex:1:2: error: NUL byte: binary file" \
    "dos.tex: note: fixed to Unix text: 1 CR LF"
expect_bytes "a binary file, fix" binary.tex 'a\0b\r\n'

# A DOS .def file among clean sources fails the commit and names its line.
new_repository def
printf 'a\nb\n' > ch1.tex
printf '\\def\\a{}\r\n' > ansinew.def
git add .
run_hook "a DOS .def, check" texeol-check 1
expect_line "a DOS .def, check" "- exit code: 2" \
    "ansinew.def:1:9: error: CR LF line end: DOS text, Unix text required" \
    "texeol: 1 of 2 checked files are not clean Unix text"
expect_line "a DOS .def, check" ! "ch1.tex" "Skipped"

# File names beginning with '-' are names, never option letters.
new_repository dashes
printf 'a\nb\n' > -dash.tex
printf 'a\nb\n' > other.tex
git add .
run_hook "a name beginning with '-', fix" texeol-fix 0
run_hook "a name beginning with '-', check" texeol-check 0
expect_bytes "a name beginning with '-'" other.tex 'a\nb\n'

exit $status
