// Writes a large, plausible unpacked packet: CONTROL.DAT, MESSAGES.DAT and one NNN.NDX per
// conference. Each message is built in a fixed buffer and written at once, so memory stays the
// same whatever the packet's size. The same arguments always give the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The notice, the message headers and the padded bodies are all whole multiples of this size,
// which lets the index name a message by its block number alone.
constexpr int BLOCK = 128;
constexpr int MAX_LINES = 60;
constexpr int MAX_LINE = 79;
// Room for the longest body: every line full, with its line mark, and the signature.
constexpr int BODY_CAPACITY = (MAX_LINES + 4) * (MAX_LINE + 1);
// Rounded up so that the buffer is a whole number of blocks: 64 * 80 = 5120 bytes gives exactly
// 40. The padding in make_body relies on this, since a partial last block could never be filled.
constexpr int BODY_BLOCKS = (BODY_CAPACITY + BLOCK - 1) / BLOCK;
constexpr int FILE_BUFFER_SIZE = 65536;
constexpr int PATH_SIZE = 4096;
constexpr unsigned char LINE_MARK = 0xE3;
constexpr const char* USER_NAME = "BENCH READER";

// Must not be zero, because the shifts and XORs would then give zero for ever. Every draw advances
// this one state, so adding, removing or moving a call changes the messages that follow.
uint64_t random_state = 0x9E3779B97F4A7C15u;

// xorshift64*: fast and the same on every system.
uint32_t next_random() {
    random_state ^= random_state >> 12;
    random_state ^= random_state << 25;
    random_state ^= random_state >> 27;
    return static_cast<uint32_t>((random_state * 0x2545F4914F6CDD1Du) >> 32);
}

// Gives 0 to limit - 1; limit must be above zero, as it is the divisor.
int random_below(int limit) {
    return static_cast<int>(next_random() % static_cast<uint32_t>(limit));
}

const char* const SYLLABLES[] = {"AL",  "BER", "CO",  "DAN", "EL",  "FI", "GOR", "HA",
                                 "IN",  "JO",  "KEL", "LU",  "MAR", "NO", "OS",  "PER",
                                 "QUI", "RO",  "SAN", "TE",  "UL",  "VI", "WEN", "ZA"};
const char* const WORDS[] = {
    "the",     "modem", "board",  "file",     "upload", "door",   "sysop",  "node",
    "message", "reply", "packet", "baud",     "echo",   "net",    "mail",   "reader",
    "night",   "call",  "line",   "program",  "disk",   "drive",  "menu",   "game",
    "and",     "of",    "to",     "is",       "it",     "that",   "with",   "for",
    "I",       "you",   "we",     "think",    "know",   "need",   "try",    "works",
    "fast",    "slow",  "again",  "tomorrow", "still",  "really", "some",   "any",
    "config",  "setup", "error",  "version",  "patch",  "screen", "colour", "printer",
};
// LINE_MARK is not among these bytes; it would break a line in the middle.
const unsigned char CP437_BYTES[] = {0x80, 0x81, 0x82, 0x84, 0x87, 0x8A, 0x94, 0x9A,
                                     0xA0, 0xA1, 0xA2, 0xA4, 0xA5, 0xB0, 0xB1, 0xB2,
                                     0xB3, 0xBA, 0xC4, 0xC9, 0xCD, 0xDB, 0xE1, 0xF8};
const char* const CONFERENCE_NAMES[] = {"MAIN",   "GENERAL",     "SYSOPS",   "FILES", "GAMES",
                                        "MODEMS", "PROGRAMMING", "HARDWARE", "TRADE", "CHAT"};

// Takes the array by reference, so passing a plain pointer fails to compile instead of giving a
// wrong count.
template <typename T, size_t N> constexpr int count_of(T (&)[N]) {
    return static_cast<int>(N);
}

// Appends to a fixed buffer; bytes that would not fit are dropped.
struct byte_buffer {
    unsigned char bytes[BODY_BLOCKS * BLOCK];
    int length;

    void put(unsigned char c) {
        if (length < static_cast<int>(sizeof bytes)) {
            bytes[length++] = c;
        }
    }
    void put_text(const char* text) {
        for (; *text != '\0'; ++text) {
            put(static_cast<unsigned char>(*text));
        }
    }
};

// The body and header are shared: make_body and make_header overwrite them for each message, and
// main must write them out before the next one is built.
byte_buffer body;
unsigned char header[BLOCK];
char file_buffer[FILE_BUFFER_SIZE];

// Joins two or three syllables, cut to size - 1 characters plus the terminator.
void make_name(char* name, int size) {
    int parts = 2 + random_below(2);
    int length = 0;
    for (int i = 0; i < parts && length < size - 1; ++i) {
        const char* syllable = SYLLABLES[random_below(count_of(SYLLABLES))];
        for (; *syllable != '\0' && length < size - 1; ++syllable) {
            name[length++] = *syllable;
        }
        // For two parts and for three, parts / 2 - 1 is 0, so the blank follows the first
        // syllable, as in "BER GORHA".
        if (i == parts / 2 - 1 && length < size - 1) {
            name[length++] = ' ';
        }
    }
    name[length] = '\0';
}

// Here width is a target, not a limit: a word begun before it may run past, but no line exceeds
// MAX_LINE. The caller passes 10 to 78, so even a single CP437 byte added at the end stays within
// 79.
void put_line(int width) {
    int column = 0;
    if (random_below(6) == 0) {
        body.put_text(" XY>");
        column = 4;
    }
    while (column < width) {
        if (random_below(40) == 0) {
            body.put(CP437_BYTES[random_below(count_of(CP437_BYTES))]);
            ++column;
            continue;
        }
        const char* word = WORDS[random_below(count_of(WORDS))];
        int length = static_cast<int>(std::strlen(word));
        // The 1 allows for the blank before the word. At column 75, "tomorrow" would need 75 + 8 +
        // 1 = 84, so the line ends there.
        if (column + length + 1 > MAX_LINE) {
            break;
        }
        if (column > 0) {
            body.put(' ');
            ++column;
        }
        body.put_text(word);
        column += length;
    }
    body.put(LINE_MARK);
}

// A body of 1 to MAX_LINES lines, mostly short, some blank, and a signature; padded to whole
// blocks with blanks. Returns the number of text blocks.
int make_body(const char* from) {
    body.length = 0;
    // Runs from 1 to 57, and the product of two draws makes small counts the commonest. The cap
    // below matters only if these ranges grow.
    int lines = 1 + random_below(8) + random_below(8) * random_below(8);
    if (lines > MAX_LINES) {
        lines = MAX_LINES;
    }
    for (int i = 0; i < lines; ++i) {
        if (random_below(7) == 0) {
            body.put(LINE_MARK);
        } else {
            put_line(10 + random_below(MAX_LINE - 10));
        }
    }
    // The last text line has already been ended, so this mark leaves a blank line before the
    // signature.
    body.put(LINE_MARK);
    body.put_text("--- ");
    body.put_text(from);
    body.put(LINE_MARK);
    body.put_text(" * Origin: a bench board (1:2/3)");
    body.put(LINE_MARK);
    // Rounds up: 200 bytes take 2 blocks and 56 blanks, while an exact multiple gets no padding.
    int blocks = (body.length + BLOCK - 1) / BLOCK;
    while (body.length < blocks * BLOCK) {
        body.put(' ');
    }
    return blocks;
}

// Copies no terminator and cuts a long value at width. A short value leaves the rest as it was, so
// the header must have been filled with blanks first.
void put_field(int offset, int width, const char* value) {
    int length = static_cast<int>(std::strlen(value));
    std::memcpy(header + offset, value, static_cast<size_t>(length < width ? length : width));
}

// Dates fall in the last week of 1999 rather than anywhere in the nineties: a week's packet.
bool one_week = false;

void make_header(int conference, int number, int logical, int text_blocks, const char* from) {
    std::memset(header, ' ', sizeof header);
    bool to_user = random_below(10) == 0;
    // The second draw is made only for a message to the user, about half of which get the '+'.
    header[0] = static_cast<unsigned char>(to_user && random_below(2) == 0 ? '+' : ' ');
    char text[32];
    std::snprintf(text, sizeof text, "%d", number);
    put_field(1, 7, text);
    if (one_week) {
        std::snprintf(text, sizeof text, "12-%02d-99", 24 + random_below(8));
    } else {
        std::snprintf(text, sizeof text, "%02d-%02d-%02d", 1 + random_below(12),
                      1 + random_below(28), 90 + random_below(10));
    }
    put_field(8, 8, text);
    std::snprintf(text, sizeof text, "%02d:%02d", random_below(24), random_below(60));
    put_field(16, 5, text);
    char to[26];
    if (to_user) {
        std::snprintf(to, sizeof to, "%s", USER_NAME);
    } else if (random_below(3) == 0) {
        std::snprintf(to, sizeof to, "ALL");
    } else {
        make_name(to, sizeof to);
    }
    put_field(21, 25, to);
    put_field(46, 25, from);
    int words = 1 + random_below(4);
    // The buffer still holds the time, and the loop below appends to whatever is there.
    text[0] = '\0';
    if (random_below(3) == 0) {
        std::snprintf(text, sizeof text, "Re: ");
    }
    for (int i = 0; i < words; ++i) {
        size_t used = std::strlen(text);
        // Four long words after "Re: " can exceed the 32 bytes; snprintf then cuts the subject,
        // and later passes add nothing. The field itself keeps 25 characters.
        std::snprintf(text + used, sizeof text - used, "%s%s", i > 0 ? " " : "",
                      WORDS[random_below(count_of(WORDS))]);
    }
    put_field(71, 25, text);
    // The stored count includes the header block, so a body of 2 blocks is written as 3.
    std::snprintf(text, sizeof text, "%d", text_blocks + 1);
    put_field(116, 6, text);
    header[122] = 0xE1;
    // Both numbers go low byte first. The logical number keeps only its low 16 bits, so message
    // 70000 is stored as 4464, bytes 0x70 0x11.
    header[123] = static_cast<unsigned char>(conference & 0xFF);
    header[124] = static_cast<unsigned char>((conference >> 8) & 0xFF);
    header[125] = static_cast<unsigned char>(logical & 0xFF);
    header[126] = static_cast<unsigned char>((logical >> 8) & 0xFF);
    header[127] = ' ';
}

// The index record of the message whose header is block `value`: the block number as the
// format's 4-byte binary floating point, then the conference number's low byte.
void index_record(unsigned char* record, long value, int conference) {
    std::memset(record, 0, 4);
    if (value > 0) {
        int exponent = 0;
        // Finds the smallest power of two above value, so that the shift below puts the highest
        // set bit at bit 23. For 5 the exponent is 3 and the mantissa 5 << 21, or 0xA00000.
        while ((1L << exponent) <= value) {
            ++exponent;
        }
        unsigned long mantissa = static_cast<unsigned long>(value) << (24 - exponent);
        record[0] = static_cast<unsigned char>(mantissa & 0xFF);
        record[1] = static_cast<unsigned char>((mantissa >> 8) & 0xFF);
        // The top mantissa bit is always set, so it is left out and its place holds a zero sign
        // bit. Block 5 becomes 00 00 20 83.
        record[2] = static_cast<unsigned char>((mantissa >> 16) & 0x7F);
        record[3] = static_cast<unsigned char>(exponent + 128);
    }
    record[4] = static_cast<unsigned char>(conference & 0xFF);
}

// Ends the program on failure, so callers use the result unchecked. The directory must already
// exist, and a file of the same name is overwritten.
FILE* open_output(const char* directory, const char* name) {
    char path[PATH_SIZE];
    std::snprintf(path, sizeof path, "%s/%s", directory, name);
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::perror(path);
        std::exit(1);
    }
    return file;
}

// The writes themselves are not checked: ferror reports any that failed earlier, and fclose those
// that fail when the buffer is flushed.
void close_output(FILE* file) {
    if (std::ferror(file) != 0 || std::fclose(file) != 0) {
        std::fprintf(stderr, "make_bench_packet: a write failed\n");
        std::exit(1);
    }
}

void conference_name(char* name, int size, int number) {
    int base = count_of(CONFERENCE_NAMES);
    if (number < base) {
        std::snprintf(name, static_cast<size_t>(size), "%s", CONFERENCE_NAMES[number]);
    } else {
        // Later rounds get a number from 2 up, which keeps names distinct: conference 23 is "FILES
        // 3".
        std::snprintf(name, static_cast<size_t>(size), "%s %d", CONFERENCE_NAMES[number % base],
                      number / base + 1);
    }
}

void write_control(const char* directory, int conferences) {
    FILE* control = open_output(directory, "CONTROL.DAT");
    std::fprintf(control,
                 "BENCH BOARD\r\nNowhere\r\n555-0199\r\nBENCH SYSOP\r\n"
                 "00000,BENCH\r\n01-02-1995,03:04:05\r\n%s\r\n\r\n0\r\n0\r\n%d\r\n",
                 USER_NAME, conferences);
    for (int c = 0; c < conferences; ++c) {
        char name[32];
        conference_name(name, sizeof name, c);
        std::fprintf(control, "%d\r\n%s\r\n", c, name);
    }
    close_output(control);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 6) {
        std::fprintf(stderr,
                     "usage: make_bench_packet DIRECTORY MESSAGES [CONFERENCES [FIRST [week]]]\n");
        return 2;
    }
    const char* directory = argv[1];
    long messages = std::strtol(argv[2], nullptr, 10);
    int conferences = argc >= 4 ? std::atoi(argv[3]) : 50;
    // Each conference's messages are numbered from FIRST (1000 unless given); another FIRST
    // also draws other messages, so that packets made with their own are others' messages.
    long first = argc >= 5 ? std::strtol(argv[4], nullptr, 10) : 1000;
    one_week = argc == 6 && std::strcmp(argv[5], "week") == 0;
    // Must come before the first draw, or the early messages would not depend on FIRST.
    if (first != 1000) {
        random_state ^= static_cast<uint64_t>(first) * 0xBF58476D1CE4E5B9u;
    }
    // Each conference's count must fit the index counter's 16 bits.
    if (messages < 0 || conferences < 1 || conferences > 999 || messages / conferences > 32000 ||
        first < 0 || first > 9000000) {
        std::fprintf(stderr, "make_bench_packet: MESSAGES or CONFERENCES out of range\n");
        return 2;
    }
    write_control(directory, conferences);

    FILE* dat = open_output(directory, "MESSAGES.DAT");
    // Has to precede any other operation on the stream. The buffer is static and serves this
    // stream alone.
    std::setvbuf(dat, file_buffer, _IOFBF, sizeof file_buffer);
    unsigned char notice[BLOCK];
    std::memset(notice, ' ', sizeof notice);
    std::memcpy(notice, "Produced by the pakview bench generator", 39);
    std::fwrite(notice, 1, sizeof notice, dat);

    // Block 0 is the notice, so the first header is block 1.
    long block = 1;
    long logical = 0;
    for (int c = 0; c < conferences; ++c) {
        // The first conferences take the remainder: 7 messages over 3 conferences give 3, 2 and 2.
        // One with no messages still gets an empty index file.
        long count = messages / conferences + (c < messages % conferences ? 1 : 0);
        char name[16];
        std::snprintf(name, sizeof name, "%03d.NDX", c);
        FILE* index = open_output(directory, name);
        for (long m = 0; m < count; ++m) {
            char from[26];
            make_name(from, sizeof from);
            // The body comes before the header, which needs its block count, although the header
            // is written first.
            int blocks = make_body(from);
            ++logical;
            make_header(c, static_cast<int>(first + m), static_cast<int>(logical), blocks, from);
            std::fwrite(header, 1, sizeof header, dat);
            std::fwrite(body.bytes, 1, static_cast<size_t>(blocks * BLOCK), dat);
            unsigned char record[5];
            index_record(record, block, c);
            std::fwrite(record, 1, sizeof record, index);
            // Done after the index record, which needs this header's own block. A first body of 3
            // blocks puts the next header at block 5.
            block += 1 + blocks;
        }
        close_output(index);
    }
    close_output(dat);
    return 0;
}
