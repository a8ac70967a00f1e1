/*
 * Serves input files to fuzz targets from memory or a scratch directory, drops their output and
 * turns fatal failures into a return. fuzz_prepare must come first, since the rest uses the
 * descriptors and the directory it opens. Each input is then bracketed by fuzz_begin_files and
 * fuzz_end_files, or by the two scratch functions that call them, so that open streams and
 * descriptors can be compared. In between, files enter a table that open_packet_file reads through
 * cookie streams, and fuzz_run receives what fatal sends back by longjmp. The state is global, so
 * one input runs at a time.
 */
#include "fuzz_support.h"

#include "packet/packet_types.h"
#include "platform/platform.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t PATH_SIZE = 4096;

char scratch[PATH_SIZE];
// Stays -1 until fuzz_prepare has done its work, so it also tells a later call that nothing is
// left to do.
int start_directory = -1;
int lowest_free_at_entry = -1;

constexpr char REPEAT_LINE[] = "repeat ";
constexpr size_t REPEAT_LINE_SIZE = sizeof REPEAT_LINE - 1;

// A file's bytes as a piece with a repeat line gives them: `head`, then `rest` `repeats` times.
struct repeating_bytes {
    // Both pointers lead into the caller's piece; nothing is copied or freed here, so the piece
    // must outlive every stream that reads it.
    const uint8_t* head;
    size_t head_size;
    const uint8_t* rest;
    size_t rest_size;
    size_t repeats;
    // Equals head_size + rest_size * repeats. When rest_size is 0 it equals head_size, which keeps
    // read_memory from dividing by zero.
    size_t size;
};

struct memory_file {
    char name[FUZZ_NAME_SIZE];
    repeating_bytes bytes;
};
// The first file_count entries are valid and their names differ byte for byte; names that differ
// only in case may stand side by side.
memory_file files[FUZZ_FILE_LIMIT];
size_t file_count = 0;

// More than a run holds at once: CONTROL.DAT is closed before MESSAGES.DAT is opened, and each
// index file before the next.
constexpr size_t STREAM_LIMIT = 4;
// Each stream has a buffer of its own: one that stdio allocated would come from fresh pages
// every time, as AddressSanitizer holds freed memory back, and cost more than the run.
constexpr size_t STREAM_BUFFER_SIZE = 4096;
struct memory_stream {
    const repeating_bytes* bytes;
    size_t position;
    // Marks the slot as taken: open_packet_file sets it, close_memory clears it, and
    // fuzz_end_files expects it to be false in each slot.
    bool open;
    char buffer[STREAM_BUFFER_SIZE];
};
memory_stream streams[STREAM_LIMIT];

// Valid only while the fuzz_run call that filled it is still active; run_armed records whether
// that is so.
std::jmp_buf run_end;
bool run_armed = false;

[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "fuzz support: %s\n", what);
    std::abort();
}

// /dev/null, open for the whole process: a copy of it costs no lookup of its path.
int null_device = -1;

// Asks for a copy numbered 0 or higher, which gives the lowest free number, and frees it again.
// With 0 to 4 open the result is 5; if an input leaves 5 open it becomes 6, and if an input closes
// 3 it becomes 3.
int lowest_free_descriptor() {
    int fd = fcntl(null_device, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        give_up("cannot copy a descriptor");
    }
    close(fd);
    return fd;
}

ssize_t discard(void*, const char*, size_t size) {
    // Reporting the full size makes stdio take the write as done; a smaller count would put the
    // stream in its error state.
    return static_cast<ssize_t>(size);
}

void empty_scratch() {
    DIR* directory = opendir(scratch);
    if (directory == nullptr) {
        give_up("cannot list the scratch directory");
    }
    while (const dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        // A leftover would change what the next input finds.
        if (unlinkat(dirfd(directory), entry->d_name, 0) != 0) {
            give_up("cannot empty the scratch directory");
        }
    }
    closedir(directory);
}

// Takes a leading "repeat N" line off the piece; returns N, or 1 when there is none.
size_t take_repeat_count(const uint8_t** piece, size_t* size, size_t limit) {
    if (*size <= REPEAT_LINE_SIZE || std::memcmp(*piece, REPEAT_LINE, REPEAT_LINE_SIZE) != 0) {
        return 1;
    }
    size_t count = 0;
    size_t n = REPEAT_LINE_SIZE;
    // Stopping once count reaches limit keeps the multiplication from overflowing. With a limit of
    // 6144, "repeat 9000" is read whole, but "repeat 99999" stops after 9999 with a digit left
    // over.
    while (n < *size && (*piece)[n] >= '0' && (*piece)[n] <= '9' && count < limit) {
        count = count * 10 + static_cast<size_t>((*piece)[n] - '0');
        ++n;
    }
    // A missing number, a missing line feed or a digit left over means this is no repeat line: its
    // bytes stay in the piece as data. "repeat 0" is accepted and returns 0.
    if (n == REPEAT_LINE_SIZE || n >= *size || (*piece)[n] != '\n') {
        return 1;
    }
    *piece += n + 1;
    *size -= n + 1;
    return count;
}

repeating_bytes repeating_layout(const uint8_t* piece, size_t size, size_t limit) {
    size_t repeats = take_repeat_count(&piece, &size, limit);
    size_t first = size < BLOCK_SIZE ? size : BLOCK_SIZE;
    size_t rest = size - first;
    // Dividing avoids a product that could overflow, and only whole repeats are kept. With a limit
    // of 6144 and 384 bytes of piece, first is 128 and rest 256, so at most 6016 / 256 = 23
    // repeats fit and the size is 6016. The limit must not be smaller than first, or the
    // subtraction wraps around.
    if (rest > 0 && repeats > (limit - first) / rest) {
        repeats = (limit - first) / rest;
    }
    if (rest == 0) {
        repeats = 0;
    }
    return repeating_bytes{piece, first, piece + first, rest, repeats, first + rest * repeats};
}

// Fills the buffer across the ends of head and rest, so a short count is returned only at the end
// of the file, and 0 once nothing is left.
ssize_t read_memory(void* cookie, char* buffer, size_t size) {
    memory_stream* stream = static_cast<memory_stream*>(cookie);
    const repeating_bytes& bytes = *stream->bytes;
    size_t done = 0;
    while (done < size && stream->position < bytes.size) {
        size_t at = stream->position;
        const uint8_t* from;
        size_t available;
        if (at < bytes.head_size) {
            from = bytes.head + at;
            available = bytes.head_size - at;
        } else {
            // Maps the position into the one stored copy of rest. With a head of 128 and a rest of
            // 256, position 400 gives offset 16 and leaves 240 bytes before the copy starts over.
            size_t offset = (at - bytes.head_size) % bytes.rest_size;
            from = bytes.rest + offset;
            available = bytes.rest_size - offset;
        }
        size_t n = available < size - done ? available : size - done;
        std::memcpy(buffer + done, from, n);
        done += n;
        stream->position += n;
    }
    return static_cast<ssize_t>(done);
}

int close_memory(void* cookie) {
    static_cast<memory_stream*>(cookie)->open = false;
    return 0;
}

// Folds A to Z only, whatever the locale, so bytes above 0x7F must match exactly.
unsigned char fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

bool same_name_ignoring_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    // The loop ended at a NUL in at least one name; the two are equal only if both ended there.
    return *a == *b;
}

const memory_file* find_memory_file(const char* name) {
    const memory_file* chosen = nullptr;
    for (size_t i = 0; i < file_count; ++i) {
        // An exact match wins even after a candidate was chosen. Otherwise the smallest name wins,
        // whatever the order of adding: for "007.Ndx", "007.NDX" is preferred to "007.ndx".
        if (std::strcmp(files[i].name, name) == 0) {
            return &files[i];
        }
        if (same_name_ignoring_case(files[i].name, name) &&
            (chosen == nullptr || std::strcmp(files[i].name, chosen->name) < 0)) {
            chosen = &files[i];
        }
    }
    return chosen;
}

void add_memory_file(const char* name, const repeating_bytes& bytes) {
    if (std::strlen(name) >= FUZZ_NAME_SIZE) {
        give_up("a memory file's name is too long");
    }
    size_t i = 0;
    while (i < file_count && std::strcmp(files[i].name, name) != 0) {
        ++i;
    }
    // Only a new name needs a free entry, so a file can still be replaced when the table is full.
    if (i == file_count) {
        if (file_count == FUZZ_FILE_LIMIT) {
            give_up("more memory files than FUZZ_FILE_LIMIT");
        }
        ++file_count;
    }
    std::strcpy(files[i].name, name);
    files[i].bytes = bytes;
}

void remove_scratch() {
    empty_scratch();
    rmdir(scratch);
}

} // namespace

void fuzz_prepare(const char* name) {
    if (start_directory >= 0) {
        return;
    }
    // Descriptor 1 to /dev/null for anything that writes to it, and the console to a stream
    // that drops what it is given: every print is flushed, which would cost a write each.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        give_up("cannot send standard output to /dev/null");
    }
    // The stream replaced here is not closed, which keeps descriptor 1 open on /dev/null.
    stdout = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, discard, nullptr, nullptr});
    null_device = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (stdout == nullptr || null_device < 0) {
        give_up("cannot open /dev/null");
    }
    const char* base = std::getenv("TMPDIR");
    if (base == nullptr || base[0] == '\0') {
        base = "/tmp";
    }
    int n = std::snprintf(scratch, sizeof scratch, "%s/pakview-%s.XXXXXX", base, name);
    // A cut-off path is refused before mkdtemp, which writes the final directory name over the X's
    // in scratch itself.
    if (n < 0 || static_cast<size_t>(n) >= sizeof scratch || mkdtemp(scratch) == nullptr) {
        give_up("cannot create the scratch directory");
    }
    start_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start_directory < 0) {
        give_up("cannot open the start directory");
    }
    std::atexit(remove_scratch);
}

void fuzz_enter_scratch() {
    fuzz_begin_files();
    if (chdir(scratch) != 0) {
        give_up("cannot enter the scratch directory");
    }
}

void fuzz_leave_scratch() {
    // Emptying comes before fuzz_end_files, so the descriptor used for listing is closed again
    // when descriptors are counted.
    empty_scratch();
    if (fchdir(start_directory) != 0) {
        give_up("cannot return to the start directory");
    }
    fuzz_end_files();
}

void fuzz_write_file(const char* name, const uint8_t* data, size_t size) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write_all(fd, data, size) != 0 || close_file(fd) != 0) {
        give_up("cannot write an input file");
    }
}

void fuzz_write_repeating_file(const char* name, const uint8_t* piece, size_t size, size_t limit) {
    repeating_bytes bytes = repeating_layout(piece, size, limit);
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = fd >= 0 && write_all(fd, bytes.head, bytes.head_size) == 0;
    for (size_t i = 0; written && i < bytes.repeats; ++i) {
        written = write_all(fd, bytes.rest, bytes.rest_size) == 0;
    }
    // The descriptor is closed even after a failed write, since close_file stands before the test
    // of written.
    if (fd < 0 || close_file(fd) != 0 || !written) {
        give_up("cannot write an input file");
    }
}

void fuzz_begin_files() {
    file_count = 0;
    lowest_free_at_entry = lowest_free_descriptor();
}

void fuzz_end_files() {
    // Cookie streams have no descriptor, so the comparison below would not notice one left open.
    for (const memory_stream& stream : streams) {
        if (stream.open) {
            give_up("the input left a file open");
        }
    }
    if (lowest_free_descriptor() != lowest_free_at_entry) {
        give_up("the input left a file descriptor open (or closed one it did not own)");
    }
    // The entries point into the input's bytes, which the caller may release after this call.
    file_count = 0;
}

void fuzz_add_file(const char* name, const uint8_t* data, size_t size) {
    // All bytes go into head, so a leading "repeat N" line is plain data here and no limit
    // applies.
    add_memory_file(name, repeating_bytes{data, size, nullptr, 0, 0, size});
}

void fuzz_add_repeating_file(const char* name, const uint8_t* piece, size_t size, size_t limit) {
    add_memory_file(name, repeating_layout(piece, size, limit));
}

// Replace the program's own: files come from memory, and the report goes to /dev/null.
FILE* open_packet_file(const char* name) {
    const memory_file* file = find_memory_file(name);
    if (file == nullptr) {
        return nullptr;
    }
    for (memory_stream& stream : streams) {
        if (!stream.open) {
            // Points into the table entry itself, so replacing that file while the stream is open
            // would change what the stream reads.
            stream.bytes = &file->bytes;
            stream.position = 0;
            stream.open = true;
            FILE* opened = fopencookie(
                &stream, "rb", cookie_io_functions_t{read_memory, nullptr, nullptr, close_memory});
            if (opened == nullptr ||
                std::setvbuf(opened, stream.buffer, _IOFBF, sizeof stream.buffer) != 0) {
                give_up("cannot open a memory file");
            }
            return opened;
        }
    }
    give_up("more memory files open at once than a run opens");
}

int create_fresh_file(const char*) {
    // Each call gives a descriptor of its own that the caller can close. It takes the lowest free
    // number, so one left open shows in fuzz_end_files.
    return fcntl(null_device, F_DUPFD_CLOEXEC, 0);
}

size_t fuzz_repeat_piece(const uint8_t* piece, size_t size, size_t limit, uint8_t* out) {
    size_t repeats = take_repeat_count(&piece, &size, limit);
    size_t first = size < BLOCK_SIZE ? size : BLOCK_SIZE;
    size_t rest = size - first;
    // Applies the same bounds as repeating_layout, so the bytes match what a stream over the same
    // piece delivers, and out is not overrun as long as limit covers first.
    if (rest > 0 && repeats > (limit - first) / rest) {
        repeats = (limit - first) / rest;
    }
    std::memcpy(out, piece, first);
    size_t written = first;
    for (size_t i = 0; rest > 0 && i < repeats; ++i) {
        std::memcpy(out + written, piece + first, rest);
        written += rest;
    }
    return written;
}

int fuzz_run(void (*stages)()) {
    // setjmp returns 0 on the direct call and 1 when fatal jumps back. The jump runs no
    // destructors, so the stages must not hold objects that need them when fatal is called. A
    // nested fuzz_run would overwrite run_end.
    if (setjmp(run_end) == 0) {
        run_armed = true;
        stages();
        run_armed = false;
        return FUZZ_RUN_COMPLETED;
    }
    return 1;
}

// Replaces the program's own: a failure that ends the run returns to fuzz_run. The message goes
// where the console goes, nowhere.
void fatal(const char* format, ...) {
    if (!run_armed) {
        give_up("fatal called outside fuzz_run");
    }
    if (format != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        std::vfprintf(stdout, format, arguments);
        va_end(arguments);
    }
    // Cleared here because the path through longjmp skips the line in fuzz_run that clears it; a
    // later call of fatal would otherwise jump into a frame that has ended.
    run_armed = false;
    std::longjmp(run_end, 1);
}
