/*
 * Builds one fixed test_packet in memory, with the same content on each call. sample_packet fills
 * in the board's and the user's details and calls one builder per conference, except for the one
 * without mail, which it writes inline. The builders make messages through message and their texts
 * through lines, some by hand and the rest in loops that derive number, date and time from the
 * index. Message numbers rise within a conference and do not overlap between conferences.
 */
#include "sample_packet.h"

#include <initializer_list>

namespace {

// Joins lines, each ended by the format's line mark.
std::string lines(std::initializer_list<std::string> text) {
    std::string out;
    for (const std::string& line : text) {
        // An empty string becomes a lone mark, which is a blank line. The last line gets its mark
        // too, so results of lines can be appended to one another directly.
        out += line + "\xE3";
    }
    return out;
}

test_message message(int number, const std::string& from, const std::string& to,
                     const std::string& subject, const std::string& date, const std::string& time,
                     const std::string& text) {
    test_message m;
    m.number = std::to_string(number);
    m.from = from;
    m.to = to;
    m.subject = subject;
    m.date = date;
    m.time = time;
    m.text = text;
    return m;
}

test_conference main_board() {
    test_conference c{0, "MAIN BOARD", {}, true};
    c.messages.push_back(message(101, "SYSOP", "ALL", "Welcome to the new season", "12-01-26",
                                 "08:15",
                                 lines({"Welcome, everyone, to another winter on the board.", "",
                                        "The file areas were reorganised last week; see",
                                        "bulletin 4 for the new layout.", "", "-- your sysop"})));
    c.messages.push_back(message(102, "MARTIN KELLER", "SYSOP", "Re: Welcome", "12-01-26", "09:02",
                                 lines({"Thanks! The new file areas look much tidier.",
                                        "Is the old upload area going away?"})));
    c.messages.push_back(message(103, "SYSOP", "MARTIN KELLER", "Re: Welcome", "12-01-26", "10:47",
                                 lines({"It stays read-only until the end of January."})));
    const char* subjects[] = {"Door game tournament", "Net mail delays", "New node number",
                              "Weekend downtime",     "Modem settings",  "Holiday hours",
                              "Printer for sale"};
    const char* senders[] = {"ROSA DELGADO", "TOM ASHBY", "LENA VOSS", "KIT MORROW"};
    // Gives messages 104 to 110, dated 12-02-26 to 12-08-26 at 10:30 to 16:30. Senders repeat
    // after four, so i = 4 is ROSA DELGADO again. The fixed "12-0" keeps the date in shape only
    // while 2 + i stays below 10.
    for (int i = 0; i < 7; ++i) {
        c.messages.push_back(message(104 + i, senders[i % 4], "ALL", subjects[i],
                                     "12-0" + std::to_string(2 + i) + "-26",
                                     "1" + std::to_string(i) + ":30",
                                     lines({std::string("A short note about: ") + subjects[i] + ".",
                                            "Replies welcome here or by private mail.", "",
                                            "Regards,", std::string(senders[i % 4])})));
    }
    return c;
}

test_conference programming() {
    test_conference c{1, "PROGRAMMING", {}, true};
    std::string listing = lines({"Here is the routine I promised, a plain read loop:", "",
                                 "    while ((n = read(fd, buf, sizeof buf)) > 0) {",
                                 "        if (write(out, buf, n) != n)",
                                 "            fail(\"short write\");", "    }", ""});
    // Each pass adds 67 bytes, or 68 once the step has two digits: 9 * 67 + 3 * 68 = 807 bytes, so
    // this part alone is longer than six blocks of 128.
    for (int i = 1; i <= 12; ++i) {
        listing += "    /* step " + std::to_string(i) +
                   ": check every count before it is used, never after */\xE3";
    }
    listing += lines({"", "Blocks of 128 bytes make this message span several of them."});
    c.messages.push_back(
        message(2001, "LENA VOSS", "ALL", "A plain read loop", "12-05-26", "21:14", listing));
    c.messages.push_back(message(2002, "TOM ASHBY", "LENA VOSS", "Re: A plain read loop",
                                 "12-06-26", "07:55",
                                 lines({"> while ((n = read(fd, buf, sizeof buf)) > 0) {", "",
                                        "Short and clear. What about EINTR?"})));
    c.messages.push_back(message(2003, "LENA VOSS", "TOM ASHBY", "Re: A plain read loop",
                                 "12-06-26", "12:20",
                                 lines({"Retry on EINTR, stop on anything else."})));
    // Messages 2004 to 2008: even i is from ROSA DELGADO, odd i from KIT MORROW, dated 12-10-26 to
    // 12-14-26 at 20:00 to 20:04.
    for (int i = 0; i < 5; ++i) {
        c.messages.push_back(
            message(2004 + i, i % 2 ? "KIT MORROW" : "ROSA DELGADO", "ALL",
                    "Fixed buffers, part " + std::to_string(i + 1),
                    "12-1" + std::to_string(i) + "-26", "20:0" + std::to_string(i),
                    lines({"Part " + std::to_string(i + 1) + " of the series on fixed buffers.",
                           "Every copy bounded, every failure reported where it is met."})));
    }
    return c;
}

test_conference retro_computing() {
    test_conference c{2, "RETRO COMPUTING", {}, true};
    // CP437: box drawing, shading, accented letters.
    c.messages.push_back(
        message(3001, "KIT MORROW", "ALL", "ANSI art contest", "12-08-26", "19:00",
                lines({"\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB",
                       "\xBA  ART CONTEST   \xBA",
                       "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC",
                       "\xB0\xB1\xB2\xDB entries close on the 20th \xDB\xB2\xB1\xB0"})));
    // In CP437, \xA4 is an n with tilde and \x82 an e with acute. A hex escape takes in every hex
    // digit that follows, so the next character must not be 0-9 or a-f; here an o and a space end
    // them.
    c.messages.push_back(message(3002, "ROSA DELGADO", "KIT MORROW", "Re: ANSI art contest",
                                 "12-09-26", "08:41",
                                 lines({"Se\xA4or Morrow, my entry is on its way. "
                                        "Caf\x82 au lait is on me."})));
    // Drives A to F, messages 3003 to 3008. The index feeds both hour and minute, so i = 3 gives
    // 12-13-26 at 13:13. The bytes \xAB and \xAC are one half and one quarter in CP437.
    for (int i = 0; i < 6; ++i) {
        c.messages.push_back(message(3003 + i, i % 2 ? "TOM ASHBY" : "LENA VOSS", "ALL",
                                     "Floppy drive " + std::string(1, static_cast<char>('A' + i)),
                                     "12-1" + std::to_string(i) + "-26",
                                     "1" + std::to_string(i) + ":1" + std::to_string(i),
                                     lines({"My 5\xAB\" drive needs a new belt.",
                                            "Anyone with a spare, 3\xAC\" also ok."})));
    }
    return c;
}

test_conference personal_mail() {
    test_conference c{4, "PERSONAL MAIL", {}, true};
    test_message private_note =
        message(4001, "SYSOP", "JANE READER", "Your access upgrade", "12-19-26", "22:10",
                lines({"Jane, your access level is raised: the file areas", "are open to you now.",
                       "", "-- your sysop"}));
    // message takes no status, so it is set here, before push_back copies the note into the
    // conference.
    private_note.status = '+';
    c.messages.push_back(private_note);
    test_message public_note =
        message(4002, "MARTIN KELLER", "JANE READER", "Meeting on Friday", "12-20-26", "11:05",
                lines({"Are you coming to the user meeting on Friday?"}));
    public_note.status = '*';
    c.messages.push_back(public_note);
    // The recipient is in mixed case while the packet's user_name is all capitals, so only a
    // comparison that ignores case matches the two. The status stays at its default.
    c.messages.push_back(
        message(4003, "ROSA DELGADO", "Jane Reader", "Recipe", "12-20-26", "13:37",
                lines({"The soup recipe, as promised: tomatoes,", "garlic, basil and patience."})));
    return c;
}

} // namespace

test_packet sample_packet() {
    test_packet packet;
    packet.bbs_name = "THE LANTERN ROOM BBS";
    packet.bbs_location = "Bayport, ME";
    packet.bbs_phone = "207-555-0142";
    // Later than the newest message, 12-20-26 at 13:37. The year has four digits here and two in
    // the messages.
    packet.date_time = "12-20-2026,19:42:07";
    packet.user_name = "JANE READER";
    // In order of conference number, 0 to 4, with 10, 8, 8, 0 and 3 messages, 29 in all.
    packet.conferences = {main_board(), programming(), retro_computing(),
                          test_conference{3, "QUIET CORNER", {}, true}, personal_mail()};
    return packet;
}
