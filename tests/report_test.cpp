// What the run reports, in every format, as a real run shows it: the
// per-pass limit of diagnostics in the check and conversion passes, the
// gnu and github findings of every kind of file, and their escapes.
#include <gtest/gtest.h>

#include "differential.h"
#include "settings/run_settings.h"
#include "support/e2e_case.h"
#include "support/run_texeol.h"
#include "support/texts.h"

using namespace texeol_test;

namespace {

class report : public testing::Test {};

// The two texts differ only in the spaces after "solo": one for the check pass, two for the
// conversion pass. The difference is part of the expected output and shows which pass printed a
// line, so don't even them out.
const char* const SOLO_CR_CHECKED = "solo CR(^M) detected ";
const char* const SOLO_CR_CONVERTED = "solo  CR(^M) detected ";
const std::string OMITTED = "....rest diagnosis message(s) omitted.\n";

std::string check_lines(const std::string& name, long first, long last) {
    return diagnostic_lines(name, first, last, SOLO_CR_CHECKED);
}

std::string solo_crs(std::size_t count) {
    return repeated(count, "x\ry\r\n");
}
// What a conversion to Unix makes of solo_crs(count). Despite the name the solo CRs stay: just the
// CR of each CR LF goes.
std::string without_crs(std::size_t count) {
    return repeated(count, "x\ry\n");
}

TEST_F(report, each_pass_has_its_own_limit) {
    const e2e_case cases[] = {
        {"20 solo CRs in DOS text: limit in the check",
         {{"a.tex", solo_crs(20)}},
         {"a.tex"},
         check_lines("a.tex", 1, 8) + OMITTED + "a.tex:\tDOS text \n",
         0,
         {}},
        {"check then conversion: both passes limited",
         {{"a.tex", solo_crs(12)}},
         {"-su", "a.tex"},
         check_lines("a.tex", 1, 8) + OMITTED + "a.tex:\tDOS text \n" +
             diagnostic_lines("a.tex", 1, 8, SOLO_CR_CONVERTED) + OMITTED + "a.tex\tdone.\n",
         0,
         {{"a.tex", without_crs(12)}}},
        {"-p for the second file only",
         {{"a.tex", solo_crs(10)}, {"b.tex", solo_crs(10)}},
         {"a.tex", "-p", "b.tex"},
         check_lines("a.tex", 1, 8) + OMITTED + "a.tex:\tDOS text \n" +
             check_lines("b.tex", 1, 10) + "b.tex:\tDOS text \n",
         0,
         {}},
        {"only solo CRs: the notice and no classification",
         {{"a.tex", std::string(30, '\r')}},
         {"a.tex"},
         repeated(8, check_lines("a.tex", 1, 1)) + OMITTED,
         0,
         {}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

// A relative path of exactly `length` bytes, in directories short enough
// for any file system.
std::string path_of_length(std::size_t length) {
    // The two directories take 402 bytes and the extension 4, so length must be more than 406 to
    // leave a name before .tex; under 406 the unsigned subtraction would wrap to a huge count. For
    // a length of 498 the last part is 92 times c.
    const std::string directories = std::string(200, 'a') + "/" + std::string(200, 'b') + "/";
    return directories + std::string(length - directories.size() - 4, 'c') + ".tex";
}

// Messages are formatted in a buffer of 512 bytes, and a longer one in a
// buffer that fits it: messages of 511, 512 and 513 bytes come out whole.
TEST_F(report, messages_around_the_size_of_the_formatting_buffer) {
    if (runs_windows_build()) {
        GTEST_SKIP() << "names of 500 bytes are beyond Windows' MAX_PATH";
    }
    const std::string classification = ":\tunix text \n";
    for (std::size_t length : {511u, 512u, 513u}) {
        // The message is the name followed by the classification's 13 bytes, so the name gets what
        // is left: 498, 499 and 500 bytes for messages of 511, 512 and 513.
        const std::string name = path_of_length(length - classification.size());
        const std::string title = std::to_string(length) + " bytes";
        expect_case({title.c_str(), {{name, "a\n"}}, {name}, name + classification, 0, {}});
    }
}

// ---- The gnu and github formats ---------------------------------------------

// One kind of file, and the findings the gnu format prints for it, named
// t.tex: without --require (warnings), with --require=unix and with
// --require=dos (errors).
struct kind_of_file {
    const char* title;
    std::string contents;
    // An empty string means that no finding is expected, and with it no summary line and a status
    // of 0; that holds for the two fields below as well.
    std::string plain;
    std::string unix_required;
    std::string dos_required;
};

// Named for the kind of text found, not the kind required: DOS_REQUIRED is expected under
// --require=unix, and UNIX_REQUIRED under --require=dos.
const std::string DOS_REQUIRED = "CR LF line end: DOS text, Unix text required\n";
const std::string UNIX_REQUIRED = "LF line end: Unix text, DOS text required\n";
const std::string SOLO_CR = "solo CR (^M)\n";
const std::string INNER_Z = "^Z (EOF) before the end of the file\n";

// place is "line:column", both counted from 1. text has to bring its own newline, since the
// results are joined without a separator.
std::string warning(const std::string& place, const std::string& text) {
    return "t.tex:" + place + ": warning: " + text;
}
std::string error(const std::string& place, const std::string& text) {
    return "t.tex:" + place + ": error: " + text;
}

const kind_of_file KINDS[] = {
    {"empty", "", "", "", ""},
    {"no line end", "abc", "", "", ""},
    {"DOS text", "a\r\nbc\r\n", "", error("1:2", DOS_REQUIRED), ""},
    {"DOS text by its final ^Z alone", "abc\x1a", "", error("1:4", DOS_REQUIRED), ""},
    {"Unix text", "ab\nc\n", "", "", error("1:3", UNIX_REQUIRED)},
    {"mixed, CR LF first", "a\r\nbc\n",
     warning("2:3", "mixed line ends: LF here, CR LF on line 1\n"),
     error("2:3", "mixed line ends: LF here, CR LF on line 1\n"),
     error("2:3", "mixed line ends: LF here, CR LF on line 1\n")},
    {"mixed, LF first", "\nab\nc\r\n",
     warning("3:2", "mixed line ends: CR LF here, LF on line 1\n"),
     error("3:2", "mixed line ends: CR LF here, LF on line 1\n"),
     error("3:2", "mixed line ends: CR LF here, LF on line 1\n")},
    {"Unix text whose final ^Z is a DOS line end", "a\nbc\x1a",
     warning("2:3", "mixed line ends: CR LF here, LF on line 1\n"),
     error("2:3", "mixed line ends: CR LF here, LF on line 1\n"),
     error("2:3", "mixed line ends: CR LF here, LF on line 1\n")},
    {"solo CRs in Unix text", "a\nbc\rd\re\n\r",
     warning("2:3", SOLO_CR) + warning("2:5", SOLO_CR) + warning("3:1", SOLO_CR),
     error("2:3", SOLO_CR) + error("2:5", SOLO_CR) + error("3:1", SOLO_CR),
     error("2:3", SOLO_CR) + error("2:5", SOLO_CR) + error("3:1", SOLO_CR) +
         error("1:2", UNIX_REQUIRED)},
    {"inner ^Z in DOS text", "ab\x1a\x1a\r\ncd\x1a\r\n",
     warning("1:3", INNER_Z) + warning("1:4", INNER_Z) + warning("2:3", INNER_Z),
     error("1:3", INNER_Z) + error("1:4", INNER_Z) + error("2:3", INNER_Z) +
         error("1:5", DOS_REQUIRED),
     error("1:3", INNER_Z) + error("1:4", INNER_Z) + error("2:3", INNER_Z)},
    {"NUL: binary, no mixed finding", std::string("a\r\nb\rc\n\0d\n", 10),
     warning("2:2", SOLO_CR) + warning("3:1", "NUL byte: binary file\n"),
     error("2:2", SOLO_CR) + error("3:1", "NUL byte: binary file\n"),
     error("2:2", SOLO_CR) + error("3:1", "NUL byte: binary file\n")},
    // The read buffer is 131072 bytes: places across its end.
    {"a CR LF split by the end of a read", std::string(131071, 'x') + "\r\ny\n",
     warning("2:2", "mixed line ends: LF here, CR LF on line 1\n"),
     error("2:2", "mixed line ends: LF here, CR LF on line 1\n"),
     error("2:2", "mixed line ends: LF here, CR LF on line 1\n")},
    {"a line longer than a read", "a\n" + std::string(300000, 'x') + "\rz\n",
     warning("2:300001", SOLO_CR), error("2:300001", SOLO_CR),
     error("2:300001", SOLO_CR) + error("1:2", UNIX_REQUIRED)},
    // CR LF pairs and LFs that meet the end of a read are handled byte by
    // byte, the rest in bulk: each kind twice, so that only the first counts.
    {"CR LF pairs split by the ends of two reads",
     std::string(131071, 'x') + "\r\n" + std::string(131070, 'y') + "\r\nz\n",
     warning("3:2", "mixed line ends: LF here, CR LF on line 1\n"),
     error("3:2", "mixed line ends: LF here, CR LF on line 1\n"),
     error("3:2", "mixed line ends: LF here, CR LF on line 1\n")},
    {"a split CR LF as the first line end", std::string(131071, 'x') + "\r\ny\r\n", "",
     error("1:131072", DOS_REQUIRED), ""},
    {"LFs that begin two reads",
     "a\r\n" + std::string(131069, 'x') + "\n" + std::string(131071, 'y') + "\n",
     warning("2:131070", "mixed line ends: LF here, CR LF on line 1\n"),
     error("2:131070", "mixed line ends: LF here, CR LF on line 1\n"),
     error("2:131070", "mixed line ends: LF here, CR LF on line 1\n")},
    {"a solo CR after an LF that begins a read", std::string(131072, 'x') + "\nab\rc\n",
     warning("2:3", SOLO_CR), error("2:3", SOLO_CR),
     error("2:3", SOLO_CR) + error("1:131073", UNIX_REQUIRED)},
    {"the first LF of a later read", std::string(131072, 'x') + "ab\ncd\r\n",
     warning("2:3", "mixed line ends: CR LF here, LF on line 1\n"),
     error("2:3", "mixed line ends: CR LF here, LF on line 1\n"),
     error("2:3", "mixed line ends: CR LF here, LF on line 1\n")},
};

std::string summary(const std::string& findings, const char* convention) {
    return findings.empty()
               ? ""
               : std::string("texeol: 1 of 1 checked files are not clean ") + convention + "\n";
}

TEST_F(report, gnu_findings_of_every_kind_of_file) {
    // Without --require the findings are warnings, which leave the status at 0 and bring no
    // summary; with it they are errors, and a single one is enough for status 2.
    for (const kind_of_file& kind : KINDS) {
        const file_set files = {{"t.tex", kind.contents}};
        expect_case({kind.title, files, {"--format=gnu", "t.tex"}, kind.plain, 0, {}});
        expect_case({kind.title,
                     files,
                     {"--format=gnu", "--require=unix", "t.tex"},
                     kind.unix_required + summary(kind.unix_required, "Unix text"),
                     kind.unix_required.empty() ? 0 : 2,
                     {}});
        // Here both long options follow the file name and still apply to it, unlike -p, which
        // works from its place on: long options are read first.
        expect_case({kind.title,
                     files,
                     {"t.tex", "--require=dos", "--format=gnu"},
                     kind.dos_required + summary(kind.dos_required, "DOS text"),
                     kind.dos_required.empty() ? 0 : 2,
                     {}});
    }
}

// A gnu line as the github format writes it for t.tex.
std::string as_github(const std::string& gnu) {
    // Trace for one line: "t.tex:2:3: warning: solo CR (^M)" has its first four colons at 5, 7, 9
    // and 18, and becomes "::warning file=t.tex,line=2,col=3::solo CR (^M)".
    std::string lines;
    std::size_t at = 0;
    while (at < gnu.size()) {
        // Each line has to end in a newline. Without one, end would be npos, end + 1 would wrap to
        // 0 and the loop would start again from the top.
        std::size_t end = gnu.find('\n', at);
        std::string line = gnu.substr(at, end - at);
        at = end + 1;
        // Just the first four colons separate fields, so a colon of the message itself, as in
        // "mixed line ends: LF here", stays in it. This needs a file name without a colon, as
        // t.tex is.
        std::size_t first = line.find(':'), second = line.find(':', first + 1),
                    third = line.find(':', second + 1), fourth = line.find(':', third + 1);
        lines += "::" + line.substr(third + 2, fourth - third - 2) +
                 " file=t.tex,line=" + line.substr(first + 1, second - first - 1) +
                 ",col=" + line.substr(second + 1, third - second - 1) +
                 "::" + line.substr(fourth + 2) + "\n";
    }
    return lines;
}

TEST_F(report, github_findings_of_every_kind_of_file) {
    for (const kind_of_file& kind : KINDS) {
        const file_set files = {{"t.tex", kind.contents}};
        expect_case(
            {kind.title, files, {"--format=github", "t.tex"}, as_github(kind.plain), 0, {}});
        // The summary belongs to the run, not to a file, so it has no file property.
        std::string summary_line = kind.unix_required.empty()
                                       ? ""
                                       : "::error::1 of 1 checked files are not clean Unix text\n";
        expect_case({kind.title,
                     files,
                     {"--format=github", "--require=unix", "t.tex"},
                     as_github(kind.unix_required) + summary_line,
                     kind.unix_required.empty() ? 0 : 2,
                     {}});
    }
}

TEST_F(report, the_format_option) {
    // Despite its name the set has a DOS file and a Unix file. Both are laid out for each case
    // that uses it, so a case with no files_after also proves that a file it doesn't name was left
    // alone.
    const file_set dos = {{"t.tex", "a\r\n"}, {"u.tex", "a\n"}};
    // A refused long option ends the run with status 1 before a file is touched, while a refused
    // letter is reported and the run goes on with status 0. In the counting case t.tex and u.tex
    // are checked first, which makes M 2; -fd then converts u.tex without a check and adds
    // nothing. In the case of two files b.tex shows its solo CR twice, once from the check and
    // once from the forced conversion, at column 2 both times though a.tex was read before it.
    const e2e_case cases[] = {
        {"text is the classic", dos, {"--format=text", "t.tex"}, "t.tex:\tDOS text \n", 0, {}},
        {"the later one wins",
         dos,
         {"--format=github", "--format=gnu", "--require=unix", "t.tex"},
         error("1:2", DOS_REQUIRED) + "texeol: 1 of 1 checked files are not clean Unix text\n",
         2,
         {}},
        {"an unknown one touches no file",
         dos,
         {"-su", "t.tex", "--format=xml"},
         "option '--format=xml' illegal.\n",
         1,
         {}},
        {"an empty one", dos, {"--format=", "t.tex"}, "option '--format=' illegal.\n", 1, {}},
        {"option letters keep their classic texts",
         dos,
         {"--format=gnu", "-hc", "u.tex"},
         "option 'h' illegal.\n",
         0,
         {}},
        {"M counts the files checked, not those converted without a check",
         dos,
         {"--format=gnu", "--require=dos", "t.tex", "u.tex", "-fd", "u.tex"},
         "u.tex:1:2: error: " + UNIX_REQUIRED + "u.tex: note: converted to DOS text\n" +
             "texeol: 1 of 2 checked files are not clean DOS text\n",
         2,
         {{"t.tex", "a\r\n"}, {"u.tex", "a\r\n\x1a"}}},
        {"columns start afresh in each file",
         {{"a.tex", "ab\ncd\n"}, {"b.tex", "x\ry\n"}},
         {"--format=gnu", "a.tex", "b.tex", "-fu", "a.tex", "b.tex"},
         "b.tex:1:2: warning: " + SOLO_CR + "a.tex: note: converted to Unix text\n" +
             "b.tex:1:2: warning: " + SOLO_CR + "b.tex: note: converted to Unix text\n",
         0,
         {{"a.tex", "ab\ncd\n"}, {"b.tex", "x\ry\n"}}},
        {"-f without a direction",
         dos,
         {"--format=gnu", "-f", "t.tex"},
         "texeol: error: -f needs -d or -u\n",
         1,
         {}},
        {"-f without a direction, github",
         dos,
         {"--format=github", "-f", "t.tex"},
         "::error::-f needs -d or -u\n",
         1,
         {}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

// Conversions: the notes, and which pass reports which finding.
TEST_F(report, gnu_notes_and_findings_of_conversions) {
    const std::string troubled = "a\nb\rc\x1a\r\nd\x1a";
    // In these formats a checked conversion reports a finding once, from the check, where the text
    // format repeats it in the conversion pass. Force mode has no check, so its conversion reports
    // the findings, as warnings with status 0 even under --require, and says nothing of mixed line
    // ends. To Unix the final ^Z is dropped and the inner one stays. To DOS a solo CR becomes the
    // text ^^R, each ^Z of the input becomes ^^Z, and a new ^Z ends the file.
    const e2e_case cases[] = {
        {"strict: converted",
         {{"t.tex", "a\r\n"}},
         {"--format=gnu", "-su", "t.tex"},
         "t.tex: note: converted to Unix text\n",
         0,
         {{"t.tex", "a\n"}}},
        {"loose, DOS text to Unix: not converted",
         {{"t.tex", "a\r\n"}},
         {"--format=gnu", "-u", "t.tex"},
         "t.tex: note: not converted: without -s only a file with a ^Z before its end is "
         "converted\n",
         0,
         {}},
        {"loose, Unix text to DOS: not converted",
         {{"t.tex", "a\n"}},
         {"--format=gnu", "-d", "t.tex"},
         "t.tex: note: not converted: without -s only a file with a ^Z before its end is "
         "converted\n",
         0,
         {}},
        {"loose, already in the direction: no note",
         {{"t.tex", "a\n"}},
         {"--format=gnu", "-u", "t.tex"},
         "",
         0,
         {}},
        {"loose, mixed: no note",
         {{"t.tex", "a\n\r\n"}},
         {"--format=gnu", "-u", "t.tex"},
         "t.tex:2:1: warning: mixed line ends: CR LF here, LF on line 1\n",
         0,
         {}},
        {"loose with an inner ^Z: the check's finding only",
         {{"t.tex", "a\x1a\r\n"}},
         {"--format=gnu", "-u", "t.tex"},
         "t.tex:1:2: warning: " + INNER_Z + "t.tex: note: converted to Unix text\n",
         0,
         {{"t.tex", "a\x1a\n"}}},
        {"force to Unix: each finding once, the final ^Z none",
         {{"t.tex", troubled}},
         {"--format=gnu", "--require=unix", "-fu", "t.tex"},
         "t.tex:2:2: warning: " + SOLO_CR + "t.tex:2:4: warning: " + INNER_Z +
             "t.tex: note: converted to Unix text\n",
         0,
         {{"t.tex", "a\nb\rc\x1a\nd"}}},
        {"force to DOS: the final ^Z is no finding though it is rewritten",
         {{"t.tex", troubled}},
         {"--format=gnu", "-fd", "t.tex"},
         "t.tex:2:2: warning: " + SOLO_CR + "t.tex:2:4: warning: " + INNER_Z +
             "t.tex: note: converted to DOS text\n",
         0,
         {{"t.tex", "a\r\nb^^Rc^^Z\r\nd^^Z\x1a"}}},
        {"github notes",
         {{"t.tex", "a\r\n"}},
         {"--format=github", "-su", "t.tex"},
         "::notice file=t.tex::converted to Unix text\n",
         0,
         {{"t.tex", "a\n"}}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

// place_prefix is what follows the line number, not what precedes it: ":2" with first 1 and last 8
// gives t.tex:1:2 to t.tex:8:2. Both ends are included, and a first above last gives an empty
// string.
std::string gnu_lines(const std::string& place_prefix, int first, int last, const char* severity,
                      const std::string& text) {
    std::string lines;
    for (int i = first; i <= last; ++i) {
        lines += "t.tex:" + std::to_string(i) + place_prefix + ": " + severity + ": " + text;
    }
    return lines;
}

TEST_F(report, gnu_limit_and_order_of_lines) {
    // 20 solo CRs less the 8 shown. The convention's finding is outside the count: under
    // --require=unix it is printed after the eighth line and the note still says 12.
    const std::string NOTE_12 = "t.tex: note: 12 more not shown (-p shows all)\n";
    // Exactly eight findings leave no note. The case with -su fixes the order of a file's lines
    // and shows that the status comes from the check: it is 2 although the conversion then
    // succeeds and leaves Unix text.
    const e2e_case cases[] = {
        {"past the limit",
         {{"t.tex", solo_crs(20)}},
         {"--format=gnu", "t.tex"},
         gnu_lines(":2", 1, 8, "warning", SOLO_CR) + NOTE_12,
         0,
         {}},
        {"exactly the limit",
         {{"t.tex", solo_crs(8)}},
         {"--format=gnu", "t.tex"},
         gnu_lines(":2", 1, 8, "warning", SOLO_CR),
         0,
         {}},
        {"-p shows all",
         {{"t.tex", solo_crs(20)}},
         {"--format=gnu", "-p", "t.tex"},
         gnu_lines(":2", 1, 20, "warning", SOLO_CR),
         0,
         {}},
        {"findings, the file's finding, the limit's note, then the notes",
         {{"t.tex", solo_crs(20)}},
         {"--format=gnu", "--require=unix", "-su", "t.tex"},
         gnu_lines(":2", 1, 8, "error", SOLO_CR) + "t.tex:1:4: error: " + DOS_REQUIRED + NOTE_12 +
             "t.tex: note: converted to Unix text\n" +
             "texeol: 1 of 1 checked files are not clean Unix text\n",
         2,
         {{"t.tex", without_crs(20)}}},
        {"force mode has its own limit",
         {{"t.tex", solo_crs(20)}},
         {"--format=gnu", "-fu", "t.tex"},
         gnu_lines(":2", 1, 8, "warning", SOLO_CR) + NOTE_12 +
             "t.tex: note: converted to Unix text\n",
         0,
         {{"t.tex", without_crs(20)}}},
    };
    for (const e2e_case& c : cases) {
        expect_case(c);
    }
}

TEST_F(report, github_escapes_names_and_messages) {
    // Windows holds no ':', CR or LF in a name: those cases are POSIX's.
    const bool posix = !runs_windows_build();
    // In a property % becomes %25, a comma %2C, a colon %3A, LF %0A and CR %0D; a bare comma would
    // start the next property. In the last case x%,:.tex is not in the file set, so opening it
    // fails and the status is 1, yet the file named before it is still converted.
    const struct {
        e2e_case c;
        // True for a name that Windows cannot hold; such a case is skipped there, as its file
        // could not even be laid out.
        bool posix_only;
    } cases[] = {
        {{"% and comma in a name",
          {{"a%b,c.tex", "x\ry\n"}},
          {"--format=github", "a%b,c.tex"},
          "::warning file=a%25b%2Cc.tex,line=1,col=2::solo CR (^M)\n",
          0,
          {}},
         false},
        {{"%, comma, colon and newline in a name",
          {{"a%b,c:d\ne.tex", "x\ry\n"}},
          {"--format=github", "a%b,c:d\ne.tex"},
          "::warning file=a%25b%2Cc%3Ad%0Ae.tex,line=1,col=2::solo CR (^M)\n",
          0,
          {}},
         true},
        {{"a CR in a name",
          {{"r\r.tex", "a\r\n"}},
          {"--format=github", "-su", "r\r.tex"},
          "::notice file=r%0D.tex::converted to Unix text\n",
          0,
          {{"r\r.tex", "a\n"}}},
         true},
        {{"a name made to forge a workflow command stays in its property",
          {{"a.tex\n::error file=evil.tex::forged", "x\ry\n"}},
          {"--format=github", "a.tex\n::error file=evil.tex::forged"},
          "::warning file=a.tex%0A%3A%3Aerror file=evil.tex%3A%3Aforged,line=1,col=2::solo CR "
          "(^M)\n",
          0,
          {}},
         true},
        {{"a note and a fatal error: the name escaped as a property, the reason as a message",
          {{"a%b,c:d.tex", "a\r\n"}},
          {"--format=github", "-su", "a%b,c:d.tex", "x%,:.tex"},
          "::notice file=a%25b%2Cc%3Ad.tex::converted to Unix text\n"
          "::error file=x%25%2C%3A.tex::cannot open: No such file or directory\n",
          1,
          {{"a%b,c:d.tex", "a\n"}}},
         true},
    };
    for (const auto& c : cases) {
        if (posix || !c.posix_only) {
            expect_case(c.c);
        }
    }
}

// A gnu line names its file first, so a name must not end the line and
// begin another: what a name could do that with is escaped, in findings,
// notes and fatal errors alike. The text format keeps names as they are.
TEST_F(report, gnu_escapes_what_in_a_name_could_forge_a_line) {
    // Only POSIX names hold control bytes or a backslash of their own.
    const bool posix = !runs_windows_build();
    // Printed as it is, the part after the newline would read as a complete gnu finding of its
    // own, for evil.tex at 7:1.
    const std::string FORGER = "a.tex\nevil.tex:7:1: error: forged";
    // Newline, tab and CR have escapes of one letter, other control bytes and DEL become \x and
    // two hex digits, and a backslash is doubled, which keeps a real newline apart from a
    // backslash followed by n. In a literal a \x escape takes in every hex digit after it, so a
    // name must go on with some other character, such as the dot of .tex. The fatal error's file
    // set is empty because its file must not exist.
    const struct {
        e2e_case c;
        bool posix_only;
    } cases[] = {
        {{"a newline: one finding, for the whole name",
          {{FORGER, "x\ry\n"}},
          {"--format=gnu", FORGER},
          "a.tex\\nevil.tex:7:1: error: forged:1:2: warning: " + SOLO_CR,
          0,
          {}},
         true},
        {{"every control byte, DEL and the backslash; bytes from 0x80 up stay",
          {{"c\x01\x1f\t\r\x1b\x7f\\\xc3\xa9\xff.tex", "x\ry\n"}},
          {"--format=gnu", "c\x01\x1f\t\r\x1b\x7f\\\xc3\xa9\xff.tex"},
          "c\\x01\\x1f\\t\\r\\x1b\\x7f\\\\\xc3\xa9\xff.tex:1:2: warning: " + SOLO_CR,
          0,
          {}},
         true},
        {{"a note",
          {{"n\n.tex", "a\r\n"}},
          {"--format=gnu", "-su", "n\n.tex"},
          "n\\n.tex: note: converted to Unix text\n",
          0,
          {{"n\n.tex", "a\n"}}},
         true},
        {{"a fatal error, the name's last byte escaped",
          {},
          {"--format=gnu", "m.tex\n"},
          "m.tex\\n: error: cannot open: No such file or directory\n",
          1,
          {}},
         true},
        {{"the text format keeps the name",
          {{"u\n.tex", "a\n"}},
          {"u\n.tex"},
          "u\n.tex:\tunix text \n",
          0,
          {}},
         true},
        {{"a directory's separator is no name's byte: Windows writes its '\\' as it is",
          {{"sub/ch1.tex", "x\ry\n"}},
          {"--format=gnu", "sub/ch1.tex"},
          "sub/ch1.tex:1:2: warning: " + SOLO_CR,
          0,
          {}},
         false},
    };
    for (const auto& c : cases) {
        if (posix || !c.posix_only) {
            expect_case(c.c);
        }
    }
}

// The option messages keep their classic texts, but outside the text
// format they echo what could forge a line escaped, as names are. Long
// options are read first, so a letter's message knows the format; a
// --format after a refused long option holds for its message too.
TEST_F(report, option_messages_escape_what_could_forge_a_line) {
    // A clean Unix file gives no line in the gnu and github formats; in the text format its
    // classification shows whether the run went on.
    const file_set unix_file = {{"u.tex", "a\n"}};
    const bool posix = !runs_windows_build();
    // A refused letter leaves status 0 and the file is still classified; a refused long option
    // gives status 1 and no classification. In the case with three --format options xml names no
    // format, so text holds and the tab is echoed unescaped. In the backslash case the letter's
    // own message is not expected, since the long options are read first and the refused one ends
    // the run.
    const struct {
        e2e_case c;
        bool posix_only;
    } cases[] = {
        {{"a letter, gnu",
          unix_file,
          {"--format=gnu", "-\x1b", "u.tex"},
          "option '\\x1b' illegal.\n",
          0,
          {}},
         false},
        {{"a letter, github",
          unix_file,
          {"-\nc", "u.tex", "--format=github"},
          "option '\\n' illegal.\n",
          0,
          {}},
         false},
        {{"a letter, text",
          unix_file,
          {"-\x1b", "u.tex"},
          "option '\x1b' illegal.\nu.tex:\tunix text \n",
          0,
          {}},
         false},
        {{"a long option made to forge a finding, gnu",
          unix_file,
          {"--format=gnu", "--x\nu.tex:1:1: error: forged", "u.tex"},
          "option '--x\\nu.tex:1:1: error: forged' illegal.\n",
          1,
          {}},
         false},
        {{"--format after the refused option",
          unix_file,
          {"--x\n::error::forged", "--format=github", "u.tex"},
          "option '--x\\n::error::forged' illegal.\n",
          1,
          {}},
         false},
        {{"the last --format that names one holds",
          unix_file,
          {"--format=gnu", "--x\t", "--format=text", "--format=xml", "u.tex"},
          "option '--x\t' illegal.\n",
          1,
          {}},
         false},
        {{"a long option, text",
          unix_file,
          {"--x\x7f", "u.tex"},
          "option '--x\x7f' illegal.\n",
          1,
          {}},
         false},
        {{"a backslash of POSIX's, gnu",
          unix_file,
          {"--format=gnu", "-\\", "--x\\y", "u.tex"},
          "option '--x\\\\y' illegal.\n",
          1,
          {}},
         true},
    };
    for (const auto& c : cases) {
        if (posix || !c.posix_only) {
            expect_case(c.c);
        }
    }
}

}  // namespace
