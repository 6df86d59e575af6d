// Another Windows process that holds a file open for writing, as an editor
// or a build tool may, until it is told to let go: the Windows tests start
// it beside texeol.exe, since sharing modes are enforced between processes.
//   hold_for_writing FILE RELEASE shared|exclusive
// Opens FILE for writing, sharing reading, writing and deleting with
// others (shared) or nothing (exclusive), prints "held" and waits until a
// file named RELEASE exists, a minute at most.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: hold_for_writing FILE RELEASE shared|exclusive\n");
        return 2;
    }
    const DWORD sharing = std::strcmp(argv[3], "shared") == 0
                              ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                              : 0;
    HANDLE file = ::CreateFileA(argv[1], GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("cannot open %s: error %lu\n", argv[1], ::GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    for (int waited = 0; ::GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES; ++waited) {
        if (waited == 6000) {
            return 3;
        }
        ::Sleep(10);
    }
    ::CloseHandle(file);
    return 0;
}
