// Windows reads every file by copies: a file mapped there cannot be cut
// short by anyone while the view is open, so reading in place would hold
// back another program's save for as long as a check takes.
#include "platform/io/byte_stream.h"
#include "platform/io/handles.h"

namespace texeol {

std::size_t read_in_place_granularity() {
    return 4096;
}

std::int64_t size_to_read_in_place(std::intptr_t) {
    return -1;
}

bool open_view(file_view&, std::size_t) {
    return false;
}

bool map_window(std::intptr_t, std::int64_t, std::size_t, file_view&) {
    return false;
}

bool window_held(std::intptr_t, file_view&, std::int64_t, std::int64_t& size) {
    size = -1;
    return false;
}

void close_view(file_view&) {}

}  // namespace texeol
