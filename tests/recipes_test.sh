#!/bin/sh
# The command lines that README.md and the manual page give as recipes are
# these, word for word, and each does what they say when run by the shell
# with the texeol being built on the PATH, in scratch directories.
#   recipes_test.sh TEXEOL SOURCE
set -eu
# Under a UTF-8 locale grep takes a line holding a Latin-1 name for binary.
export LC_ALL=C.UTF-8

texeol=$1 source=$2
case $texeol in /*) ;; *) texeol="$PWD/$texeol" ;; esac

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/home" "$scratch/work"
ln -s "$texeol" "$scratch/bin/texeol"
export PATH="$scratch/bin:$PATH" HOME="$scratch/home" GIT_CONFIG_NOSYSTEM=1
git config --global user.name "texeol test"
git config --global user.email "texeol-test@example.invalid"
git config --global init.defaultBranch main
git config --global core.autocrlf false

status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

# Both documents with their commands on one line each: the manual page's
# escapes undone, and a line that ends in '|' or '\' joined to the next.
join_lines() {
    awk '{
        sub(/^ +/, "")
        if (held != "") { $0 = held $0; held = "" }
        if (sub(/ \\$/, " ") || /\|$/) { held = $0 (/\|$/ ? " " : ""); next }
        print
    }'
}
sed 's/\\-/-/g; s/\\(aq/'"'"'/g; s/\\e/\\/g' "$source/doc/texeol.1" | join_lines \
    > "$scratch/manual"
join_lines < "$source/README.md" > "$scratch/readme"

# documented WHERE RECIPE: the recipe stands on a line of README.md
# ("readme"), of the manual page ("manual") or of both ("both").
documented() {
    case $1 in both) documents="readme manual" ;; *) documents=$1 ;; esac
    for document in $documents; do
        grep -qF -e "$2" "$scratch/$document" || fail "$document does not give: $2"
    done
}

# run_recipe RECIPE: runs it in the current directory.
run_recipe() {
    set +e
    output=$(sh -c "$1" 2>&1)
    got=$?
    set -e
}

expect_status() {
    [ "$got" -eq "$2" ] || fail "$1: exit status $got, not $2:
$output"
}

# expect_lines TITLE PATTERN COUNT: COUNT lines of the output hold PATTERN.
expect_lines() {
    count=$(printf '%s\n' "$output" | grep -acF -e "$2" || true)
    [ "$count" -eq "$3" ] || fail "$1: $count lines with \"$2\", not $3:
$output"
}

# expect_bytes TITLE FILE BYTES: the file holds exactly these bytes.
expect_bytes() {
    printf %b "$3" > "$scratch/expected"
    cmp -s -- "$scratch/expected" "$2" || fail "$1: $2 holds$(od -An -c -- "$2" | tr -s " \n" " ")"
}

new_directory() {
    mkdir "$scratch/work/$1"
    cd "$scratch/work/$1"
}

dos='a\r\nb\r\n'
unix='a\nb\n'
latin1_name=$(printf '\351t\351.tex')

recipe="texeol -us -- *.tex"
documented both "$recipe"
new_directory strict-unix
printf "$dos" > -dash.tex
printf "$dos" > other.tex
printf 'a\r\nb\n' > mixed.tex
run_recipe "$recipe"
expect_status "$recipe" 0
expect_bytes "$recipe" -dash.tex "$unix"
expect_bytes "$recipe" other.tex "$unix"
expect_bytes "$recipe" mixed.tex 'a\r\nb\n'

recipe="find . -name '*.tex' -exec texeol -- {} + | grep -av 'unix text \$'"
documented both "$recipe"
new_directory find
mkdir sub
printf "$unix" > a.tex
printf "$dos" > sub/b.tex
printf "$dos" > "$latin1_name"
printf 'a\rb\n' > -dash.tex
run_recipe "$recipe"
expect_status "$recipe" 0
expect_lines "$recipe" "unix text" 0
expect_lines "$recipe" "$(printf './sub/b.tex:\tDOS text')" 1
expect_lines "$recipe" "$(printf './%s:\tDOS text' "$latin1_name")" 1
expect_lines "$recipe" "$(printf './-dash.tex(1)\tsolo CR')" 1

staged="git diff --cached --name-only --diff-filter=ACM -z -- '*.tex'"
convert_staged="$staged | xargs -0 -r texeol -ust --"
stage_again="$staged | xargs -0 -r git add --"
documented both "$convert_staged"
documented both "$stage_again"
new_directory staged
git init -q .
printf "$dos" > d.tex
printf "$unix" > -dash.tex
printf "$dos" > notes.txt
touch -d "2001-02-03 04:05:06" d.tex
git add .
run_recipe "$convert_staged"
expect_status "$convert_staged" 0
expect_bytes "$convert_staged" d.tex "$unix"
expect_bytes "$convert_staged" -dash.tex "$unix"
expect_bytes "$convert_staged" notes.txt "$dos"
[ "$(date -r d.tex +%Y-%m-%d)" = 2001-02-03 ] || fail "$convert_staged: d.tex lost its time stamp"
run_recipe "$stage_again"
expect_status "$stage_again" 0
git diff --quiet -- d.tex || fail "$stage_again: the converted d.tex is not staged"

recipe="texeol -fdz -- chapter1.tex chapter2.tex"
documented both "$recipe"
new_directory force
printf "$unix" > chapter1.tex
printf 'a\r\nb\n' > chapter2.tex
run_recipe "$recipe"
expect_status "$recipe" 0
expect_bytes "$recipe" chapter1.tex "$dos"
expect_bytes "$recipe" chapter2.tex "$dos"

# The CI command: its suffixes are exactly those of doc/tex-suffixes.txt,
# and so are the hooks'. It stands in the README's own section, in both of
# its snippets (in their formats), and in the manual page.
suffixes=$(grep -v '^#' "$source/doc/tex-suffixes.txt")
list="git ls-files -z --$(printf " ':(icase)*.%s'" $suffixes)"
pattern="  files: '(?i)\\.($(printf '%s\n' $suffixes | paste -sd '|'))\$'"
[ "$(grep -cxF -e "$pattern" "$source/.pre-commit-hooks.yaml")" -eq 2 ] ||
    fail "the hooks' files pattern is not that of doc/tex-suffixes.txt, in both hooks"
[ "$(grep -c "^  files:" "$source/.pre-commit-hooks.yaml")" -eq 2 ] ||
    fail "the hooks have another files pattern"
[ "$(grep -cF -e "$list | xargs -0 texeol --format=" "$scratch/readme")" -eq 3 ] ||
    fail "README.md does not give the CI command of doc/tex-suffixes.txt in its section and both snippets"
[ "$(grep -c "git ls-files -z -- ':(icase)\*\.tex' ':(icase)\*\.ltx'" "$scratch/readme")" -eq 5 ] ||
    fail "README.md gives another list of TeX suffixes"
documented readme "$list | xargs -0 texeol --format=github --require=unix --"
recipe="$list | xargs -0 texeol --format=gnu --require=unix --"
documented both "$recipe"
new_directory ci
git init -q .
run_recipe "$recipe"
expect_status "$recipe, no files" 0
mkdir chapters
printf "$unix" > chapters/ch1.tex
printf "$unix" > -dash.tex
printf 'abc' > title.sty
printf "$dos" > notes.txt
printf "$dos" > untracked.tex
git add -- chapters -dash.tex title.sty notes.txt
run_recipe "$recipe"
expect_status "$recipe, clean" 0
[ -z "$output" ] || fail "$recipe, clean: it prints $output"
printf "$dos" > refs.bib
printf 'a\nb\032c\n' > title.sty
# Suffixes in upper case are TeX sources too.
printf "$dos" > README.TEX
printf "$dos" > OLD.STY
git add refs.bib title.sty README.TEX OLD.STY
run_recipe "$recipe"
expect_status "$recipe, not clean" 123
expect_lines "$recipe, not clean" "refs.bib:1:2: error: CR LF line end: DOS text, Unix text required" 1
expect_lines "$recipe, not clean" "title.sty:2:2: error: ^Z (EOF) before the end of the file" 1
expect_lines "$recipe, not clean" "README.TEX:1:2: error: CR LF line end" 1
expect_lines "$recipe, not clean" "OLD.STY:1:2: error: CR LF line end" 1
expect_lines "$recipe, not clean" "texeol: 4 of 6 checked files are not clean Unix text" 1
expect_lines "$recipe, not clean" "untracked.tex" 0
expect_bytes "$recipe, not clean" refs.bib "$dos"
# A DOS file of every suffix is found, and named with its line and column.
for suffix in $suffixes; do
    printf 'ab\r\n' > "dos.$suffix"
done
git add .
run_recipe "$recipe"
expect_status "$recipe, every suffix" 123
for suffix in $suffixes; do
    expect_lines "$recipe, every suffix" "dos.$suffix:1:3: error: CR LF line end" 1
done
expect_lines "$recipe, every suffix" "notes.txt" 0

# The code scanning and Code Quality jobs: one report from one run, in the
# file the upload reads, written when the check fails too. Its findings
# are those of the gnu run above: a DOS file of every suffix, refs.bib,
# README.TEX and OLD.STY.
dos_files=$(( $(printf '%s\n' $suffixes | wc -l) + 4 ))
for job in "sarif > texeol.sarif" "codeclimate > gl-code-quality-report.json"; do
    format=${job%% *} report=${job##* }
    recipe="$list | xargs -0 -x -n 1000000 texeol --format=$format --require=unix -- > $report"
    documented readme "$recipe"
    run_recipe "$recipe"
    expect_status "$recipe" 123
    [ -z "$output" ] || fail "$recipe: it prints $output"
    output=$(cat "$report")
    case $format in
    sarif)
        expect_lines "$recipe" '"$schema"' 1
        expect_lines "$recipe" '"ruleId":"required-convention"' $dos_files
        expect_lines "$recipe" '"ruleId":"inner-eof"' 1
        expect_lines "$recipe" '"text":"'$((dos_files + 1))' of '$((dos_files + 3))' checked files are not clean Unix text"' 1
        ;;
    codeclimate)
        [ "$(head -n 1 "$report")" = "[" ] && [ "$(tail -n 1 "$report")" = "]" ] ||
            fail "$recipe: not one array"
        expect_lines "$recipe" '"check_name":"required-convention"' $dos_files
        expect_lines "$recipe" '"path":"title.sty"' 1
        ;;
    esac
    rm -- "$report"
done

# A tree with more than one convention, declared in .gitattributes: the
# gate by each file's own convention, then the fix after which it passes.
attributes_list="git ls-files -z -- ':(icase)*.tex' ':(icase)*.sty' ':(icase)*.bat' |"
gate="$attributes_list xargs -0 texeol --format=gnu --require=auto --"
fix="$attributes_list xargs -0 texeol --format=gnu --fix=auto --"
documented readme "$gate"
documented readme "$fix"
documented readme "*.bat text eol=crlf"
new_directory conventions
git init -q .
printf '* text=auto\n*.bat text eol=crlf\n*.tex text eol=lf\n*.pdf binary\n' > .gitattributes
printf 'echo a\n' > make.bat
printf 'echo b\r\n' > clean.bat
printf "$dos" > ch1.tex
printf 'a\r\nb\rc\n' > ch2.TEX
printf "$unix" > title.sty
git add .
run_recipe "$gate"
expect_status "$gate" 123
expect_lines "$gate" "make.bat:1:7: error: LF line end: Unix text, DOS text required" 1
expect_lines "$gate" "ch1.tex:1:2: error: CR LF line end: DOS text, Unix text required" 1
expect_lines "$gate" "ch2.TEX:2:2: error: solo CR (^M)" 1
expect_lines "$gate" "texeol: 3 of 5 checked files are not clean text of their own convention" 1
expect_lines "$gate" "clean.bat" 0
run_recipe "$fix"
expect_status "$fix" 0
expect_lines "$fix" "make.bat: note: fixed to DOS text: 1 LF" 1
expect_bytes "$fix" make.bat 'echo a\r\n'
expect_bytes "$fix" clean.bat 'echo b\r\n'
expect_bytes "$fix" ch1.tex "$unix"
expect_bytes "$fix" ch2.TEX 'a\nb\nc\n'
run_recipe "$gate"
expect_status "$gate, after the fix" 0
# A Windows checkout: text=auto files are judged as CR LF.
git config core.autocrlf true
printf '* text=auto\n' > .gitattributes
printf "$dos" > ch1.tex
run_recipe "$gate"
expect_lines "$gate, core.autocrlf true" "ch1.tex" 0

# The Windows README's CI job: every suffix of doc/tex-suffixes.txt, each
# matched in either case, checked by each file's own convention as GitHub
# annotations.
windows="$source/packaging/README-windows.txt"
windows_suffixes=$(awk '/\$suffixes =/ { inside = 1 } inside { print } inside && !/,$/ { exit }' "$windows" |
    sed 's/.*=//' | tr -c 'a-z0-9' ' ' | xargs)
[ "$windows_suffixes" = "$(echo $suffixes)" ] ||
    fail "the Windows README's job lists other suffixes: $windows_suffixes"
grep -qF -e '$files = git ls-files -- ($suffixes | ForEach-Object { ":(icase)*.$_" })' "$windows" ||
    fail "the Windows README's job does not match its suffixes in either case"
grep -qF -e "tools\texeol.exe --format=github --require=auto '--' \$files" "$windows" ||
    fail "the Windows README's job does not check with --format=github --require=auto"

exit $status
