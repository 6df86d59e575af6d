// Which thread takes an interrupt. The POSIX unit reads the table of the
// handled signals (signals.h); on Windows a console interrupt comes on a
// thread of its own, and there is nothing to do.
#pragma once

namespace texeol {

// Called first in a worker thread: the interrupting signals (SIGINT,
// SIGQUIT, SIGTERM, SIGHUP) are then handled by the main thread alone,
// never in the middle of a worker's call. The signals a worker's own call
// raises (SIGPIPE on a closed standard output, SIGXFSZ past the file size
// limit) still reach the worker and end the run as they would on the main
// thread.
void leave_interrupts_to_the_main_thread();

}  // namespace texeol
