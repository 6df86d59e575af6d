#!/bin/sh
# Vim reads the gnu format as a quickfix list: every finding of a run over
# every kind of file becomes a valid entry with its file, line and column,
# under Vim's default errorformat; the notes and the summary become none.
#   quickfix_test.sh TEXEOL VIM
set -eu
export LC_ALL=C

texeol=$1 vim=$2
case $texeol in /*) ;; *) texeol="$PWD/$texeol" ;; esac

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
status=0
fail() {
    printf 'FAIL: %s\n' "$*" >&2
    status=1
}

printf 'a\r\nbc\r\n' > dos.tex
printf 'a\nb\n' > unix.tex
printf 'a\r\nbc\n' > mixed-dos-first.tex
printf 'a\nbc\r\n' > mixed-unix-first.tex
printf 'a\nbc\rd\n' > solo-cr.tex
printf 'ab\032c\n' > inner-eof.tex
printf 'a\nb\000c\n' > binary.tex
printf 'abc' > no-line-end.tex
{ printf 'a\n'; head -c 200000 /dev/zero | tr '\0' x; printf '\rz\n'; } > long-line.tex
printf 'x\ry\r\n' > forced.tex
mkdir sub
printf 'a\r\n' > 'sub/two words.tex'
# A name with a newline, which written raw would end its line and make the
# rest a finding on evil.tex.
forger=$(printf 'new\nevil.tex')
printf 'a\nb\rc\n' > "$forger"

set +e
"$texeol" --format=gnu --require=unix -p *.tex sub/*.tex -fu forced.tex > findings
got=$?
set -e
[ "$got" -eq 2 ] || fail "texeol exited with $got, not 2"

# What each finding line says, as Vim should read it: FILE:LINE:COLUMN:TEXT.
grep -a -E '^[^:]+:[0-9]+:[0-9]+: (error|warning): ' findings |
    sed -E 's/^([^:]+):([0-9]+):([0-9]+): (.*)$/\1:\2:\3:1: \4/' > expected
[ "$(wc -l < expected)" -ge 11 ] || fail "too few findings: $(cat findings)"

"$vim" -es -N -u NONE -i NONE \
    -c 'cgetfile findings' \
    -c "call writefile(map(filter(getqflist(), 'v:val.valid'), 'bufname(v:val.bufnr) . \":\" . v:val.lnum . \":\" . v:val.col . \":\" . v:val.valid . \":\" . v:val.text'), 'entries')" \
    -c 'qall!' </dev/null || fail "vim failed with $?"

# One finding for that file, its name escaped; read back by a plain
# FILE:LINE:COL: parser and unescaped, it names the file.
forged_line='new\nevil.tex:2:2:1: error: solo CR (^M)'
[ "$(grep -c -F -x "$forged_line" entries)" -eq 1 ] ||
    fail "no single quickfix entry $forged_line: $(cat entries 2>/dev/null)"
! grep -a -q '^evil\.tex' findings || fail "a line names evil.tex: $(cat findings)"
parsed=$(grep -a -F 'evil.tex:' findings | sed -E 's/^([^:]+):([0-9]+):([0-9]+):.*$/\1/')
[ "$(printf '%b' "$parsed")" = "$forger" ] ||
    fail "the name read from the findings, $parsed, is not the file's"

cmp -s expected entries || fail "the quickfix list is not the findings:
findings:
$(cat findings)
valid entries:
$(cat entries 2>/dev/null)"
exit $status
