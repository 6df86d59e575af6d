// Writes the benchmark's inputs: deterministic TeX-like text, the same for
// the same arguments on every machine.
//
//   make_corpus unix|dos SIZE FILE        text of SIZE bytes with LF or CR LF ends
//   make_corpus troubled SIZE FILE        DOS text dense in solo CRs and inner ^Z
//   make_corpus tree unix|dos COUNT SIZE DIR   COUNT files of about SIZE bytes
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A fixed linear congruential generator: the corpus must not depend on the
// standard library's random engines or on the machine.
struct generator {
    std::uint64_t state;
    std::uint32_t next(std::uint32_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>((state >> 33) % bound);
    }
};

const char* const WORDS[] = {
    "the",         "of",       "and",           "a",       "to",        "in",
    "is",          "that",     "for",           "it",      "as",        "with",
    "be",          "by",       "theorem",       "lemma",   "proof",     "we",
    "let",         "space",    "function",      "bounded", "integral",  "series",
    "converges",   "operator", "\\emph{dense}", "$x^2$",   "$\\alpha$", "\\cite{knuth84}",
    "\\ref{eq:1}", "$f(x)=0$", "{\\bf set}",
};
const char* const COMMANDS[] = {
    "\\section{Introduction}",
    "\\begin{equation}",
    "\\end{equation}",
    "\\begin{itemize}",
    "\\item",
    "\\end{itemize}",
    "% a comment line",
    "\\label{sec:main}",
    "\\subsection{Results}",
};

// One line of text, without its line end.
std::string make_line(generator& random) {
    std::string line;
    std::uint32_t kind = random.next(20);
    if (kind == 0) {
        return line;  // a blank line between paragraphs
    }
    if (kind == 1) {
        return COMMANDS[random.next(sizeof COMMANDS / sizeof *COMMANDS)];
    }
    std::uint32_t width = 20 + random.next(60);
    while (line.size() < width) {
        if (!line.empty()) {
            line += ' ';
        }
        line += WORDS[random.next(sizeof WORDS / sizeof *WORDS)];
    }
    return line;
}

// Text of exactly `size` bytes; `troubled` puts a solo CR in most lines and a
// ^Z in every tenth.
std::string make_text(std::uint64_t seed, std::size_t size, const char* line_end, bool troubled) {
    generator random{seed};
    std::string text;
    text.reserve(size + 256);
    std::size_t end_length = std::strlen(line_end);
    for (;;) {
        std::string line = make_line(random);
        if (troubled && !line.empty()) {
            line.insert(random.next(static_cast<std::uint32_t>(line.size())), 1, '\r');
            if (random.next(10) == 0) {
                line.insert(random.next(static_cast<std::uint32_t>(line.size())), 1, '\x1a');
            }
        }
        if (text.size() + line.size() + end_length > size) {
            break;
        }
        text += line;
        text += line_end;
    }
    // A last line of filler makes the size exact without splitting a CR LF.
    std::size_t rest = size - text.size();
    if (rest >= end_length) {
        text.append(rest - end_length, 'x');
        text += line_end;
    } else {
        text.append(rest, 'x');
    }
    return text;
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

const char* line_end_of(const char* form) {
    return std::strcmp(form, "dos") == 0 ? "\r\n" : "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4) {
        std::size_t size = std::strtoull(argv[2], nullptr, 10);
        bool troubled = std::strcmp(argv[1], "troubled") == 0;
        const char* line_end = troubled ? "\r\n" : line_end_of(argv[1]);
        return write_file(argv[3], make_text(1, size, line_end, troubled)) ? 0 : 1;
    }
    if (argc == 6 && std::strcmp(argv[1], "tree") == 0) {
        long count = std::strtol(argv[3], nullptr, 10);
        std::size_t size = std::strtoull(argv[4], nullptr, 10);
        for (long i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/ch%04ld.tex", i);
            std::size_t this_size =
                size - size / 4 + (static_cast<std::size_t>(i) * 7919) % (size / 2);
            std::string text = make_text(static_cast<std::uint64_t>(i) + 2, this_size,
                                         line_end_of(argv[2]), false);
            if (!write_file(std::string(argv[5]) + name, text)) {
                return 1;
            }
        }
        return 0;
    }
    std::fprintf(stderr,
                 "usage: make_corpus unix|dos|troubled SIZE FILE\n"
                 "       make_corpus tree unix|dos COUNT SIZE DIR\n");
    return 2;
}
