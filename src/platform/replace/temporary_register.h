// The register of the run's temporary files that a signal removes before it
// ends the process (POSIX). Internal to src/platform.
//
// Each entry of the register passes through these states, and only these:
//
//   released  The entry is free. claim_entry() takes it: unnamed.
//   unnamed   Taken by one temporary file that has no name on disk (an
//             O_TMPFILE file, or one whose name is not yet chosen or is
//             gone). A signal has nothing to remove. Only the owner writes
//             the entry's directory and name, and only in this state.
//   creating  The name is written and will not change; the file may come
//             into being under it at any instant now (openat(O_CREAT) or
//             linkat in flight). A signal handler that finds an entry here
//             waits until its owner says whether the file was made.
//   named     A file of ours stands under the name: a signal removes it.
//   removing  A signal handler has taken the entry to remove its file; the
//             process ends and the entry is never given back.
//
// unnamed -> creating -> named -> unnamed (the owner renamed or removed the
// file) -> released. register_name() moves unnamed -> creating, created()
// creating -> named or back to unnamed, forget_name() named -> unnamed,
// release_entry() unnamed (or named, a file left on purpose) -> released.
//
// The handler reads a name only in the states named and removing, in which
// no thread writes it; and once a signal has begun removing the files, no
// thread registers a new name (register_name() returns false), so no file
// is created that the handler could miss.
#pragma once

#include <cstddef>

#include "platform/replace/replacement.h"
#include "platform/signals/signals.h"

namespace texeol {

// Every temporary file named "texeol-" six letters or digits ".tmp".
constexpr char TEMPORARY_PREFIX[] = "texeol-";
constexpr char TEMPORARY_SUFFIX[] = ".tmp";
constexpr int TEMPORARY_RANDOM_LENGTH = 6;
constexpr std::size_t TEMPORARY_NAME_SIZE =
    sizeof TEMPORARY_PREFIX - 1 + TEMPORARY_RANDOM_LENGTH + sizeof TEMPORARY_SUFFIX;

// More than the temporary files that can exist at once: one for each file
// prepared ahead, one for each whose rename waits in a group, one that the
// main thread prepares again in its turn, and one converted one file at a
// time.
constexpr int TEMPORARY_ENTRIES = static_cast<int>(FILES_AHEAD_CAPACITY + LARGEST_GROUP) + 8;
static_assert(TEMPORARY_ENTRIES >= static_cast<int>(FILES_AHEAD_CAPACITY + LARGEST_GROUP) + 2,
              "every file prepared ahead or waiting in a group needs an entry in the register");

// Installs the handler of the signals that remove the temporary files
// (platform/signals.h) once, before the first temporary file of the run; a
// signal ignored at start stays ignored.
void install_cleanup_handlers();

// An entry in the state unnamed, or -1 when the register is full.
int claim_entry();

// Gives the unnamed entry `slot` the name under which its file is about to
// be made in `directory`; false (and still unnamed) once a signal is
// removing the files, in which case the file must not be made.
bool register_name(int slot, int directory, const char* name);

// Whether the file was made under the name registered: named, or unnamed
// again.
void created(int slot, bool made);

// The file under the name was renamed or removed: unnamed again.
void forget_name(int slot);

// Frees the entry `slot`, which becomes -1. Nothing is removed.
void release_entry(int& slot);

}  // namespace texeol
