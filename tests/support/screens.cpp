/*
 * Builds the expected text of the fixed screens from literals, filling in the few parts that
 * depend on the run or the build. help_screen() starts with the whole of usage_screen(), so a
 * change to the usage text changes both. Lines end in LF here; as_printed() in run_texeol.h gives
 * the Windows form.
 */
#include "screens.h"

#include "run_texeol.h"
#include "texts.h"

namespace texeol_test {

// The first line is the program's path in small letters: /tmp/Build/texeol is expected as
// /tmp/build/texeol. The blank after "-clZPT" belongs to the expected bytes.
std::string usage_screen() {
    return lowered(program_path_as_received()) +
           "\n"
           "--- a TeX text checker & format converter (texeol, by the texeol developers, 2026)\n"
           "\n"
           "Usage : texeol [option(s)] file ...\n"
           "option: -c   check only\n"
           "        -d   convert to DOS file\n"
           "        -u   convert to UNIX file\n"
           "        -l   loose converting mode\n"
           "        -s   strict converting mode\n"
           "        -f   force converting mode\n"
           "        -z   don't add ^Z to end of DOS file\n"
           "        -Z   add ^Z to end of DOS file\n"
           "        -p   print all diagnostic messages\n"
           "        -P   print 8 messages per file\n"
           "        -t   retain original time stamp\n"
           "        -T   stamp current time\n"
           "        -?   this message\n"
           "        -h   ibid.\n"
           "\n"
           "default: -clZPT \n";
}

// The --require=auto entry is split over two literals that the compiler joins, so "own" ends the
// same printed line.
std::string help_screen() {
    return usage_screen() +
           "\n"
           "long options, read before any file is handled:\n"
           "        --help             this message\n"
           "        --version          print the version\n"
           "        --require=unix     exit status 2 if a checked file is not clean UNIX text\n"
           "        --require=dos      exit status 2 if a checked file is not clean DOS text\n"
           "        --require=auto     exit status 2 if a checked file is not clean text of its "
           "own\n"
           "                           convention (git attributes, EditorConfig, else either)\n"
           "        --fix=unix         make every file without a NUL clean UNIX text\n"
           "        --fix=dos          make every file without a NUL clean DOS text\n"
           "        --fix=auto         make every file clean text of its own convention\n"
           "        --prepare-ahead=N  prepare up to N files ahead in worker threads (0: none)\n"
           "        --format=F         messages as text (the default), gnu, github,\n"
           "                           sarif, codeclimate or json\n"
           "        --allow-chown      replace a file even when its owner cannot be kept\n"
           "        --keep-going       go on with the next file after a file's fatal error\n"
           "        --                 end of options: every later argument is a file\n";
}

// TEXEOL_VERSION must expand to a quoted string, since it is joined to the literals beside it at
// compile time. The last line says EditorConfig is read only if the build setting is on and the
// run is not of the Windows build. Its std::string() is needed because + cannot join two character
// pointers.
std::string version_screen() {
    return "texeol " TEXEOL_VERSION
           "\n"
           "Copyright (c) 2026 the texeol developers\n"
           "License MIT: the MIT License, in the LICENSE file that comes with texeol.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n" +
           std::string(TEXEOL_READS_EDITORCONFIG && !runs_windows_build()
                           ? "EditorConfig files are read (libeditorconfig).\n"
                           : "EditorConfig files are not read: built without libeditorconfig.\n");
}

}  // namespace texeol_test
