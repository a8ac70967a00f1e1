// Plausible messages for the export benches, made the same way every run: names, subjects,
// dates, quoted lines, now and then a CP437 character as the reader decodes it.
#pragma once

#include "export/reader/packet_model.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace bench {

using exporter::message;

// Builds mail messages out of word lists and one pseudo-random generator, together with the facts
// of the packet they are said to come from. make_message draws its fields one after another,
// taking names from make_name and body lines from make_line, and all of them advance the same
// random_state. A message therefore depends on the draws made before it as well as on its index,
// so adding, dropping or moving a draw changes what follows. make_message and make_facts number
// and name conferences by the same rule and have to stay in step.
inline constexpr size_t POOL_SIZE = 256;

// Must not be zero: the shifts and xors would keep it there and each draw would give 0. Being
// inline, it is one variable for the whole program.
inline uint64_t random_state = 0x9E3779B97F4A7C15u;

// xorshift64*: fast and the same on every system.
inline uint32_t next_random() {
    random_state ^= random_state >> 12;
    random_state ^= random_state << 25;
    random_state ^= random_state >> 27;
    // Returns the upper half of the 64-bit product, whose bits are better mixed than the low ones.
    return static_cast<uint32_t>((random_state * 0x2545F4914F6CDD1Du) >> 32);
}

// Gives 0 to limit - 1; a limit of 0 would divide by zero.
inline size_t random_below(size_t limit) {
    return next_random() % limit;
}

template <typename T, size_t N> inline const T& pick(const T (&items)[N]) {
    return items[random_below(N)];
}

inline const char* const SYLLABLES[] = {"Al",  "ber", "Co",  "dan", "El",  "fi", "Gor", "ha",
                                        "In",  "jo",  "Kel", "lu",  "Mar", "no", "Os",  "per",
                                        "Qui", "ro",  "San", "te",  "Ul",  "vi", "Wen", "za"};
inline const char* const WORDS[] = {
    "the",        "modem",   "board",  "file",     "upload", "door",   "sysop",  "node",
    "message",    "reply",   "packet", "baud",     "echo",   "net",    "mail",   "reader",
    "night",      "call",    "line",   "program",  "disk",   "drive",  "menu",   "game",
    "and",        "of",      "to",     "is",       "it",     "that",   "with",   "for",
    "I",          "you",     "we",     "think",    "know",   "need",   "try",    "works",
    "fast",       "slow",    "again",  "tomorrow", "still",  "really", "some",   "any",
    "config",     "setup",   "error",  "version",  "patch",  "screen", "colour", "printer",
    "\"quoted\"", "C:\\DOS", "it's",   "(maybe)",  "100%",   "5.25\"",
};
// What CP437 text decodes to now and then: accented letters, shades and box lines.
inline const char* const NON_ASCII[] = {"Ç", "ü", "é", "ä", "ç", "è", "ö", "Ü", "á", "í", "ó", "ñ",
                                        "Ñ", "░", "▒", "▓", "│", "║", "─", "╔", "═", "█", "ß", "°"};
inline const char* const CONFERENCES[] = {"MAIN",   "GENERAL",     "SYSOPS",   "FILES", "GAMES",
                                          "MODEMS", "PROGRAMMING", "HARDWARE", "TRADE", "CHAT"};

inline std::string make_name() {
    std::string name = pick(SYLLABLES);
    name += pick(SYLLABLES);
    name += ' ';
    name += pick(SYLLABLES);
    name += pick(SYLLABLES);
    return name;
}

inline std::string make_line(const std::string& from) {
    std::string line;
    if (random_below(6) == 0) {
        // A quote mark with the writer's first two letters: "Alber Codan" gives " Al> ". It counts
        // towards the width below.
        line += ' ';
        line += from.substr(0, 2);
        line += "> ";
    }
    // 10 to 78, counted in bytes and tested only before each addition, so the last word may run
    // past it: at 77 bytes of 78, a blank and "tomorrow" end the line at 86.
    size_t width = 10 + random_below(69);
    while (line.size() < width) {
        if (random_below(40) == 0) {
            // Joined to what precedes it without a blank; in UTF-8 it adds two or three bytes.
            line += pick(NON_ASCII);
            continue;
        }
        if (!line.empty()) {
            line += random_below(200) == 0 ? '\t' : ' ';
        }
        line += pick(WORDS);
    }
    return line;
}

inline message make_message(size_t i) {
    message m;
    // Index 0 gives 128 and index 1 gives 1024: offsets rise with the index and stay multiples of
    // 128.
    m.offset = 128 * (1 + 7 * i);
    size_t conference = random_below(50);
    m.conference = static_cast<int64_t>(conference);
    m.conference_name = CONFERENCES[conference % 10];
    m.number = static_cast<int64_t>(1000 + i);
    m.from = make_name();
    m.to = random_below(3) == 0 ? "All" : make_name();
    m.subject = random_below(3) == 0 ? "Re: " : "";
    for (size_t w = 1 + random_below(4); w > 0; --w) {
        m.subject += pick(WORDS);
        m.subject += w > 1 ? " " : "";
    }
    exporter::packet_date date;
    date.year = static_cast<int>(1990 + random_below(10));
    date.month = static_cast<int>(1 + random_below(12));
    // Stops at 28 so that the day exists in every month.
    date.day = static_cast<int>(1 + random_below(28));
    date.hour = static_cast<int>(random_below(24));
    date.minute = static_cast<int>(random_below(60));
    m.date = date;
    m.is_private = random_below(10) == 0;
    m.is_read = random_below(2) == 0;
    // 900 to 999 lies below the numbers given out above, so a reference never names a message made
    // here; 0 stands for none.
    m.reference = random_below(3) == 0 ? static_cast<int64_t>(900 + random_below(100)) : 0;
    if (random_below(3) == 0) {
        m.message_id = "<" + std::to_string(1000 + i) + ".bench@bench.example>";
        if (m.reference != 0) {
            m.in_reply_to = "<" + std::to_string(m.reference) + ".bench@bench.example>";
        }
    }
    // 1 to 57 lines (1 + 7 + 49 at most). The product makes short bodies common and long ones
    // rare.
    size_t lines = 1 + random_below(8) + random_below(8) * random_below(8);
    for (size_t l = 0; l < lines; ++l) {
        if (random_below(7) != 0) {
            m.text += make_line(m.from);
        }
        m.text += '\n';
    }
    // The text already ends in a newline, so the one in front leaves an empty line before the
    // signature.
    m.text += "\n--- " + m.from + "\n * Origin: a bench board (1:2/3)";
    return m;
}

// The number given as argv[i], or `otherwise` when there is none.
inline size_t argument(int argc, char** argv, int i, size_t otherwise) {
    // Text that is no number counts as 0, not as `otherwise`.
    return argc > i ? static_cast<size_t>(std::strtoull(argv[i], nullptr, 10)) : otherwise;
}

// The packet that the benches' `count` messages come from: a board with 50 conferences.
inline exporter::packet_facts make_facts(size_t count) {
    exporter::packet_facts facts;
    facts.packet = "BENCH.QWK";
    facts.bbs_name = "Bench Board";
    facts.bbs_id = "BENCH";
    facts.user_name = "BENCH READER";
    facts.packed_at = exporter::packet_date{
        .year = 1999, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 0};
    facts.messages = count;
    for (int64_t c = 0; c < 50; ++c) {
        // The remainder picks the name as in make_message, so conference 23 is FILES in both.
        facts.conferences.push_back({c, CONFERENCES[c % 10]});
    }
    return facts;
}

} // namespace bench
