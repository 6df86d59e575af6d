// What a thread that prepares files ahead of their turn may take and touch:
// descriptors within the process's limit, regular files alone, and no access
// time of a file that the run may never reach.
#pragma once

#include <cstddef>

namespace texeol {

// How many more descriptors the process may open, counted up to `wanted`:
// the numbers below the soft limit (ulimit -Sn, which every open meets) that
// no descriptor holds, those inherited from the parent included. `wanted`
// where the platform prepares no files ahead.
std::size_t free_descriptors(std::size_t wanted);

// Whether `name` is a regular file, looked up without opening it, so that no
// FIFO is read and no device is woken. With `follow_link` false a symbolic
// link is no regular file.
bool names_regular_file(const char* name, bool follow_link);

// Called first in a thread that reads files ahead of their turn: it opens
// them without moving their access time where the system allows it (root,
// or the file's owner), and its reads and writes fail, between one system
// call and the next, once cancel_reading_ahead() has been called.
void read_ahead_in_this_thread();
bool this_thread_reads_ahead();

// Ends every reading-ahead thread's work at its next read or write: a fatal
// error has ended the run.
void cancel_reading_ahead();
bool reading_ahead_cancelled();

}  // namespace texeol
