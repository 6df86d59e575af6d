#include <windows.h>

#include <string>

#include "platform/io/handles.h"
#include "platform/process/process.h"
#include "platform/replace/replacement.h"

namespace texeol {

namespace {

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t handle_value(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// FILETIME counts 100-nanosecond ticks from 1601; file_time keeps seconds
// and nanoseconds from 1970. The conversion loses nothing.
constexpr std::int64_t TICKS_PER_SECOND = 10000000;
constexpr std::int64_t SECONDS_FROM_1601_TO_1970 = 11644473600;

file_time time_from(const FILETIME& time) {
    std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return {ticks / TICKS_PER_SECOND - SECONDS_FROM_1601_TO_1970, ticks % TICKS_PER_SECOND * 100};
}

FILETIME file_time_of(const file_time& time) {
    std::uint64_t ticks = static_cast<std::uint64_t>(
        (time.seconds + SECONDS_FROM_1601_TO_1970) * TICKS_PER_SECOND + time.nanoseconds / 100);
    FILETIME converted;
    converted.dwLowDateTime = static_cast<DWORD>(ticks);
    converted.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return converted;
}

// What a handle on a disk file tells of it: the volume's serial number and
// the file index stand for the device and inode numbers. False for anything
// but a disk file or when the system cannot say.
bool read_facts(HANDLE handle, file_facts& facts, DWORD& attributes) {
    BY_HANDLE_FILE_INFORMATION information;
    if (::GetFileType(handle) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(handle, &information)) {
        return false;
    }
    attributes = information.dwFileAttributes;
    facts.device = information.dwVolumeSerialNumber;
    facts.inode =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    facts.size = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
    facts.access = time_from(information.ftLastAccessTime);
    facts.modify = time_from(information.ftLastWriteTime);
    facts.regular = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    facts.known = true;
    return true;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Binary handles, so nothing between the file and the stream translates a
// byte. Others may go on reading, writing and renaming the file meanwhile,
// as they may on POSIX. Without `follow`, a reparse point (a symbolic link,
// a junction) is opened itself rather than what it points to.
HANDLE open_for_reading(const char* path, bool follow) {
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return ::CreateFileA(path, GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr);
}

// Opening a directory as a file is refused with ERROR_ACCESS_DENIED; it is
// told as the directory it is, as on POSIX.
call_result open_refused(const char* path) {
    call_result refused_open = failed_call("CreateFile");
    DWORD attributes = ::GetFileAttributesA(path);
    bool directory =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return directory ? failed_call("CreateFile", EISDIR) : refused_open;
}

bool is_reparse_point(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The name holds the file whose facts are `facts`, itself and not through
// a reparse point; with `unchanged`, also of the same size and last-write
// time.
bool name_holds(const original_file& original, bool unchanged) {
    HANDLE handle = ::CreateFileA(
        original.entry.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    file_facts now;
    DWORD attributes = 0;
    bool read = read_facts(handle, now, attributes);
    ::CloseHandle(handle);
    const file_facts& then = original.facts;
    return read && now.regular && !is_reparse_point(attributes) && now.device == then.device &&
           now.inode == then.inode &&
           (!unchanged || (now.size == then.size && now.modify == then.modify));
}

// Opens the original again without FILE_SHARE_WRITE and reads it from
// there on: while it is converted nobody may open it for writing, and one
// who has it open for writing already makes this fail. Deleting and
// renaming stay shared, and the handle is closed before the replacement, so
// that it does not stand in its way. Failed if the name no longer holds the
// file, or a writer has it.
call_result hold_without_writers(const original_file& original, byte_stream& stream) {
    HANDLE handle = ::CreateFileA(original.entry.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return failed_call("CreateFile");
    }
    file_facts now;
    DWORD attributes = 0;
    bool read = read_facts(handle, now, attributes);
    call_result not_read = read ? call_result{} : failed_call("GetFileInformationByHandle");
    if (!read || !now.regular || is_reparse_point(attributes) ||
        now.device != original.facts.device || now.inode != original.facts.inode) {
        ::CloseHandle(handle);
        return read ? refused(refusal_kind::CHANGED) : not_read;
    }
    stream_access::attach(stream, handle_value(handle), false, false);
    return {};
}

// ---- The temporary file -------------------------------------------------------

constexpr char TEMPORARY_PREFIX[] = "texeol-";
constexpr char TEMPORARY_SUFFIX[] = ".tmp";
constexpr int TEMPORARY_RANDOM_LENGTH = 6;

// The temporary file of the conversion in progress, where the console's
// interrupt handler, which runs in a thread of its own, can find it. The
// lock keeps the handler from seeing the file half made or half gone.
CRITICAL_SECTION temporary_lock;
std::string interrupted_temporary;
bool temporary_file_exists = false;

BOOL WINAPI remove_temporary_and_die(DWORD) {
    ::EnterCriticalSection(&temporary_lock);
    if (temporary_file_exists) {
        // Still open for writing: the name goes now, the file when the
        // ending process closes its handle.
        ::DeleteFileA(interrupted_temporary.c_str());
        temporary_file_exists = false;
    }
    // The lock stays taken, so that nothing is created or renamed while the
    // default handler ends the process.
    return FALSE;
}

void install_interrupt_handler() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        ::InitializeCriticalSection(&temporary_lock);
        ::SetConsoleCtrlHandler(remove_temporary_and_die, TRUE);
    }
}

void fill_random_letters(char* letters, int count, unsigned attempt) {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    unsigned long long state = static_cast<unsigned long long>(now.QuadPart) ^
                               (static_cast<unsigned long long>(::GetCurrentProcessId()) << 40) ^
                               (attempt * 0x9E3779B97F4A7C15ULL);
    for (int i = 0; i < count; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        letters[i] = ALPHABET[(state >> 33) % (sizeof ALPHABET - 1)];
    }
}

// The file's drive and directory, then ".\": C:\TEX\CH1.TEX gives
// C:\TEX\.\ and a bare CH1.TEX gives .\, the current directory.
std::string directory_for_temporary_file(const char* path) {
    path_parts parts = split_path(path);
    return parts.drive + parts.directory + ".\\";
}

}  // namespace

original_file::~original_file() = default;

// A replacement on Windows keeps nothing of the old text.
void let_go_of_old_text(int) {}

open_outcome open_for_checking(const char* name, original_file& original, byte_stream& stream, bool,
                               bool) {
    HANDLE handle = open_for_reading(name, true);
    if (handle == INVALID_HANDLE_VALUE) {
        return {open_result::CANNOT_OPEN, open_refused(name)};
    }
    original.name = name;
    DWORD attributes = 0;
    if (read_facts(handle, original.facts, attributes) &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(handle);
        return {open_result::CANNOT_OPEN, failed_call("CreateFile", EISDIR)};
    }
    stream_access::attach(stream, handle_value(handle), false, false);
    return {};
}

// Nothing is held of a file that is only checked.
void let_go_of_original(original_file&, byte_stream& stream) {
    stream.close();
}

// Windows reads no file ahead of its turn, so no access time is left to
// move.
bool move_access_time(original_file&) {
    return true;
}

// Windows prepares no file ahead of its turn (processors_for_workers() is
// 0). Were one prepared, it would be prepared again in its turn: telling
// the file a name leads to needs the file opened, which the turn does.
bool name_leads_to_original(const original_file&, bool) {
    return false;
}

open_outcome open_for_conversion(const char* name, original_file& original, byte_stream& stream,
                                 bool) {
    HANDLE handle = open_for_reading(name, false);
    if (handle == INVALID_HANDLE_VALUE) {
        return {open_result::CANNOT_OPEN, open_refused(name)};
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return {open_result::NOT_REPLACEABLE, refused(refusal_kind::NOT_REGULAR)};
    }
    DWORD attributes = 0;
    if (!read_facts(handle, original.facts, attributes) ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(handle);
        return {open_result::CANNOT_OPEN, failed_call("CreateFile", EISDIR)};
    }
    if (is_reparse_point(attributes)) {
        // A link is never written through; one that leads nowhere cannot
        // even be opened.
        ::CloseHandle(handle);
        HANDLE target = open_for_reading(name, true);
        if (target == INVALID_HANDLE_VALUE) {
            return {open_result::CANNOT_OPEN, failed_call("CreateFile")};
        }
        ::CloseHandle(target);
        return {open_result::NOT_REPLACEABLE, refused(refusal_kind::SYMBOLIC_LINK)};
    }
    original.name = name;
    original.entry = name;
    stream_access::attach(stream, handle_value(handle), false, false);
    call_result held = hold_without_writers(original, stream);
    return {held.failed() ? open_result::NOT_REPLACEABLE : open_result::OPENED, held};
}

call_result hold_for_conversion(original_file& original, byte_stream& stream) {
    original.entry = original.name;
    if (!original.facts.regular) {
        return refused(refusal_kind::NOT_REGULAR);
    }
    if (!name_holds(original, true)) {
        return refused(refusal_kind::CHANGED);
    }
    if (call_result held = hold_without_writers(original, stream); held.failed()) {
        return held;
    }
    return stream.rewind() ? call_result{} : stream.failure();
}

bool changed_since_opened(const original_file& original) {
    return original.facts.regular && !original.entry.empty() && !name_holds(original, true);
}

call_result create_temporary_file(const original_file& original, temporary_file& temporary) {
    install_interrupt_handler();
    std::string directory = directory_for_temporary_file(original.name);
    std::string name = std::string(TEMPORARY_PREFIX) + std::string(TEMPORARY_RANDOM_LENGTH, 'x') +
                       TEMPORARY_SUFFIX;
    call_result made;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        fill_random_letters(&name[sizeof TEMPORARY_PREFIX - 1], TEMPORARY_RANDOM_LENGTH, attempt);
        std::string path = directory + name;
        ::EnterCriticalSection(&temporary_lock);
        // Made new and exclusively; while it is written nobody else may open
        // it (deleting it is shared, so that an interrupt can remove it).
        HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD error = ::GetLastError();
        made = handle != INVALID_HANDLE_VALUE ? call_result{} : failed_call("CreateFile");
        if (handle != INVALID_HANDLE_VALUE) {
            interrupted_temporary = path;
            temporary_file_exists = true;
        }
        ::LeaveCriticalSection(&temporary_lock);
        if (handle != INVALID_HANDLE_VALUE) {
            temporary.name = path;
            stream_access::attach(temporary.text, handle_value(handle), true, true);
            return {};
        }
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    return made;
}

// The new file keeps the normal attributes it was made with; only the
// last-write time is carried over, and only with -t. Its owner is its
// maker, and is not compared with the original's.
call_result carry_over_file_facts(const byte_stream&, temporary_file& temporary,
                                  original_file& original, bool keep_time_stamp) {
    temporary.owner_kept = true;
    if (!keep_time_stamp) {
        return {};
    }
    FILETIME last_write = file_time_of(original.facts.modify);
    if (::SetFileTime(handle_of(stream_access::handle(temporary.text)), nullptr, nullptr,
                      &last_write) == 0) {
        return failed_call("SetFileTime");
    }
    return {};
}

// Read afresh: the file may have been made read-only while it was converted.
bool may_replace(const original_file& original) {
    DWORD attributes = ::GetFileAttributesA(original.entry.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

call_result replace_original(original_file& original, temporary_file& temporary) {
    call_result failure = temporary.text.close() ? call_result{} : temporary.text.failure();
    ::EnterCriticalSection(&temporary_lock);
    // One step, written through to the disk before it returns: the name
    // holds the old text until it holds the whole new one. Checked as late
    // as can be, for the sake of a writer appending to it.
    if (!failure.failed() && !name_holds(original, true)) {
        failure = refused(refusal_kind::CHANGED);
    }
    if (!failure.failed() &&
        ::MoveFileExA(temporary.name.c_str(), original.entry.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        failure = failed_call("MoveFileEx");
    }
    if (failure.failed()) {
        ::DeleteFileA(temporary.name.c_str());
    }
    temporary_file_exists = false;
    ::LeaveCriticalSection(&temporary_lock);
    temporary.name.clear();
    return failure;
}

// MoveFileEx has written the rename through already.
call_result sync_directory(const original_file&) {
    return {};
}

temporary_file::~temporary_file() {
    remove_temporary_file(*this);
}

void remove_temporary_file(temporary_file& temporary) {
    temporary.text.discard();
    if (temporary.name.empty()) {
        return;
    }
    ::EnterCriticalSection(&temporary_lock);
    ::DeleteFileA(temporary.name.c_str());
    temporary_file_exists = false;
    ::LeaveCriticalSection(&temporary_lock);
    temporary.name.clear();
}

}  // namespace texeol
