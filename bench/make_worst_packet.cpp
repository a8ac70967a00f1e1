// Writes an unpacked packet that costs a reader as much memory as its size allows, of one kind:
//
//   make_worst_packet DIRECTORY KIND MEGABYTES
//
//   headers  HEADERS.DAT of MEGABYTES: a section for each of 1,000 messages, 32 MiB of the
//            same section named again and again, then a hole (read as NUL bytes) to the size
//   message  MESSAGES.DAT holding one message of MEGABYTES (at most 999,999 blocks, the most a
//            header can count) between two small ones
//   ansi     one message of MEGABYTES of cursor-forward codes, each 255 blanks when drawn
//   escapes  one message of MEGABYTES of ESC bytes: with --keep-codes, six bytes each in jsonl
//   entities one message of MEGABYTES of '&': five bytes each in html
//   control  CONTROL.DAT of MEGABYTES: a first line of 8 MiB, 100,000 conferences with names of
//            200 bytes, then a hole to the size
//   tiny     MESSAGES.DAT of MEGABYTES in messages of one text block, each with a HEADERS.DAT
//            section as current boards write them
//   mime     MIME messages of 1 MiB each, as much as a text is read: nested 1,000 deep and
//            100,000 deep, a part without its closing boundary, a flood of header lines, parts
//            in thousands of unknown charsets, HTML of a million tags; then one whose base64
//            part is MEGABYTES
//   files    64 bulletins of 1 MiB and a NEWFILES.DAT of MEGABYTES, all of CP437 box drawing
//            (three bytes each in UTF-8), and the three screens CONTROL.DAT names
//
// Holes are made with ftruncate, so a file of gigabytes takes little disk. The files are
// written through small buffers: memory stays the same whatever the size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t BLOCK = 128;
constexpr uint64_t MEBIBYTE = uint64_t{1} << 20;
constexpr uint64_t MAX_BLOCKS = 999999;
constexpr unsigned char LINE_MARK = 0xE3;

std::string directory;

[[noreturn]] void fail(const std::string& what) {
    std::perror(what.c_str());
    std::exit(1);
}

FILE* open_output(const char* name) {
    std::string path = directory + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        fail(path);
    }
    return file;
}

void put(FILE* file, const void* bytes, size_t size) {
    if (std::fwrite(bytes, 1, size, file) != size) {
        fail("write");
    }
}

void put(FILE* file, const std::string& text) {
    put(file, text.data(), text.size());
}

// Closes `file`, first making it `size` bytes long with a hole when it is shorter.
void close_output(FILE* file, uint64_t size = 0) {
    if (std::fflush(file) != 0) {
        fail("write");
    }
    long at = std::ftell(file);
    if (size > static_cast<uint64_t>(at) &&
        ftruncate(fileno(file), static_cast<off_t>(size)) != 0) {
        fail("ftruncate");
    }
    if (std::fclose(file) != 0) {
        fail("close");
    }
}

void write_control(uint64_t size = 0) {
    FILE* control = open_output("CONTROL.DAT");
    if (size > 0) {
        put(control, std::string(8 * MEBIBYTE, 'B'));
        put(control, "\r\n");
    } else {
        put(control, "WORST BOARD\r\n");
    }
    put(control, "Nowhere\r\n555-0199\r\nWORST SYSOP\r\n00000,WORST\r\n01-02-2026,03:04:05\r\n"
                 "WORST READER\r\n\r\n0\r\n0\r\n0\r\n");
    if (size > 0) {
        std::string name(200, 'N');
        for (int c = 0; c < 100000; ++c) {
            put(control, std::to_string(c) + "\r\n" + name + "\r\n");
        }
    } else {
        put(control, "0\r\nMAIN\r\n");
    }
    close_output(control, size);
}

// The header block of a message of `text_blocks` text blocks, number `number`.
std::string header(uint64_t number, uint64_t text_blocks) {
    std::string block(BLOCK, ' ');
    std::string fields = std::to_string(number);
    block.replace(1, fields.size(), fields);
    block.replace(8, 13,
                  "01-02-26"
                  "03:04");
    block.replace(21, 3, "ALL");
    block.replace(46, 12, "WORST SENDER");
    block.replace(71, 9, "A subject");
    std::string count = std::to_string(text_blocks + 1);
    block.replace(116, count.size(), count);
    block[122] = static_cast<char>(0xE1);
    block[123] = block[124] = '\0';
    return block;
}

std::string notice() {
    std::string block = "Produced by the pakview worst-packet generator";
    block.resize(BLOCK, ' ');
    return block;
}

std::string small_text() {
    std::string text = "A small message.";
    text += static_cast<char>(LINE_MARK);
    text.resize(BLOCK, ' ');
    return text;
}

// MESSAGES.DAT: a small message, one of `blocks` text blocks made of `line` repeated, and
// another small one.
void write_one_large(uint64_t blocks, const std::string& line) {
    FILE* dat = open_output("MESSAGES.DAT");
    put(dat, notice());
    put(dat, header(1, 1) + small_text());
    put(dat, header(2, blocks));
    std::string piece;
    while (piece.size() < MEBIBYTE) {
        piece += line;
    }
    piece.resize(MEBIBYTE);
    uint64_t left = blocks * BLOCK;
    while (left > 0) {
        size_t n = static_cast<size_t>(left < piece.size() ? left : piece.size());
        put(dat, piece.data(), n);
        left -= n;
    }
    put(dat, header(3, 1) + small_text());
    close_output(dat);
}

uint64_t blocks_of(uint64_t megabytes) {
    uint64_t blocks = megabytes * MEBIBYTE / BLOCK;
    return blocks < 1 ? 1 : blocks > MAX_BLOCKS ? MAX_BLOCKS : blocks;
}

std::string section(uint64_t offset, uint64_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "[%llx]\r\n", static_cast<unsigned long long>(offset));
    std::string n = std::to_string(number);
    return std::string(name) +
           "Utf8: false\r\nWhenWritten: 20260102030405-0800\r\nSender: Worst Sender " + n +
           "\r\nTo: All\r\nSubject: The subject of message " + n + "\r\nMessage-ID: <" + n +
           ".main@worst.example>\r\n\r\n";
}

void write_headers(uint64_t size) {
    write_control();
    FILE* dat = open_output("MESSAGES.DAT");
    FILE* headers = open_output("HEADERS.DAT");
    put(dat, notice());
    for (uint64_t m = 0; m < 1000; ++m) {
        put(dat, header(m + 1, 1) + small_text());
        put(headers, section(BLOCK + m * 2 * BLOCK, m + 1));
    }
    close_output(dat);
    std::string again;
    while (again.size() < MEBIBYTE) {
        again += "[80]\r\nX: y\r\n";
    }
    for (int i = 0; i < 32; ++i) {
        put(headers, again);
    }
    close_output(headers, size);
}

void write_tiny(uint64_t megabytes) {
    write_control();
    FILE* dat = open_output("MESSAGES.DAT");
    FILE* headers = open_output("HEADERS.DAT");
    put(dat, notice());
    uint64_t messages = megabytes * MEBIBYTE / (2 * BLOCK);
    std::string text = small_text();
    for (uint64_t m = 0; m < messages; ++m) {
        put(dat, header(m + 1, 1) + text);
        put(headers, section(BLOCK + m * 2 * BLOCK, m + 1));
    }
    close_output(dat);
    close_output(headers);
}

// A text of at least `size` bytes: `start`, then `piece` again and again.
std::string filled(std::string start, const std::string& piece, size_t size) {
    while (start.size() < size) {
        start += piece;
    }
    return start;
}

void write_mime(uint64_t megabytes) {
    write_control();
    const size_t text = MEBIBYTE;
    std::vector<std::string> bodies;
    for (int depth : {1000, 100000}) {
        std::string nested;
        for (int i = 0; i < depth && nested.size() < text; ++i) {
            nested += "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=b" +
                      std::to_string(i + 1) + "\n\n";
        }
        bodies.push_back(nested + "--b" + std::to_string(depth) + "\n\ndeep");
    }
    bodies.push_back(filled("--b0\nContent-Type: text/plain\n\n", "unclosed ", text));
    bodies.push_back(filled("--b0\n", "X-Flood: x\n", text));
    std::string charsets;
    for (int i = 0; charsets.size() < text; ++i) {
        charsets += "--b0\nContent-Type: text/plain; charset=x-" + std::to_string(i) + "\n\n\xFF\n";
    }
    bodies.push_back(charsets);
    bodies.push_back(filled("--b0\nContent-Type: text/html\n\n", "<div><b><i>&amp;", text));
    bodies.push_back(filled("--b0\nContent-Type: text/plain\n\nsee the part\n--b0\n"
                            "Content-Type: application/octet-stream\n"
                            "Content-Transfer-Encoding: base64\n\n",
                            std::string(76, 'A') + "\n", megabytes * MEBIBYTE));
    FILE* dat = open_output("MESSAGES.DAT");
    FILE* headers = open_output("HEADERS.DAT");
    put(dat, notice());
    uint64_t offset = BLOCK;
    for (size_t m = 0; m < bodies.size(); ++m) {
        std::string& body = bodies[m];
        body.resize((body.size() + BLOCK - 1) / BLOCK * BLOCK, ' ');
        uint64_t blocks = body.size() / BLOCK;
        put(dat, header(m + 1, blocks));
        put(dat, body);
        char name[32];
        std::snprintf(name, sizeof name, "[%llx]\r\n", static_cast<unsigned long long>(offset));
        put(headers, std::string(name) + "Content-Type: multipart/mixed; boundary=b0\r\n\r\n");
        offset += (blocks + 1) * BLOCK;
        std::string().swap(body);
    }
    close_output(dat);
    close_output(headers);
}

void write_files(uint64_t megabytes) {
    FILE* control = open_output("CONTROL.DAT");
    put(control, "WORST BOARD\r\nNowhere\r\n555-0199\r\nWORST SYSOP, Sysop\r\n00000,WORST\r\n"
                 "01-02-2026,03:04:05\r\nWORST READER\r\n\r\n0\r\n0\r\n0\r\n0\r\nMAIN\r\n"
                 "HELLO\r\nNEWS\r\nGOODBYE\r\n");
    close_output(control);
    FILE* dat = open_output("MESSAGES.DAT");
    put(dat, notice());
    put(dat, header(1, 1) + small_text());
    close_output(dat);
    std::string line = filled("", "\xC9\xCD\xBB\xBA\xC8\xBC", 78) + "\r\n";
    std::string piece = filled("", line, MEBIBYTE);
    piece.resize(MEBIBYTE);
    auto write_file = [&](const std::string& name, uint64_t size) {
        FILE* file = open_output(name.c_str());
        for (uint64_t left = size; left > 0;) {
            size_t n = static_cast<size_t>(left < piece.size() ? left : piece.size());
            put(file, piece.data(), n);
            left -= n;
        }
        close_output(file);
    };
    for (const char* screen : {"HELLO", "NEWS", "GOODBYE"}) {
        write_file(screen, MEBIBYTE);
    }
    for (int b = 0; b < 64; ++b) {
        write_file("BLT-0." + std::to_string(b), MEBIBYTE);
    }
    write_file("NEWFILES.DAT", megabytes * MEBIBYTE);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_worst_packet DIRECTORY "
                             "headers|message|ansi|escapes|entities|control|tiny|mime|files MB\n");
        return 2;
    }
    directory = argv[1];
    std::string kind = argv[2];
    uint64_t megabytes = std::strtoull(argv[3], nullptr, 10);
    if (megabytes == 0) {
        std::fprintf(stderr, "make_worst_packet: MB must be a number of 1 or more\n");
        return 2;
    }
    if (kind == "headers") {
        write_headers(megabytes * MEBIBYTE);
    } else if (kind == "message") {
        write_control();
        std::string line = "a line of plain text in the largest message there is \x82";
        line += static_cast<char>(LINE_MARK);
        write_one_large(blocks_of(megabytes), line);
    } else if (kind == "ansi") {
        write_control();
        write_one_large(blocks_of(megabytes), "\x1B[255C");
    } else if (kind == "escapes") {
        write_control();
        write_one_large(blocks_of(megabytes), "\x1B");
    } else if (kind == "entities") {
        write_control();
        write_one_large(blocks_of(megabytes), "&");
    } else if (kind == "control") {
        write_control(megabytes * MEBIBYTE);
        FILE* dat = open_output("MESSAGES.DAT");
        put(dat, notice());
        put(dat, header(1, 1) + small_text());
        close_output(dat);
    } else if (kind == "tiny") {
        write_tiny(megabytes);
    } else if (kind == "mime") {
        write_mime(megabytes);
    } else if (kind == "files") {
        write_files(megabytes);
    } else {
        std::fprintf(stderr, "make_worst_packet: no kind %s\n", kind.c_str());
        return 2;
    }
    return 0;
}
