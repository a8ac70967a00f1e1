// Which records are one message, and which copy is kept: the rules that the archive and
// --unique share. Each case is a pair of records; the store and the filter of --unique must
// both find what the rule says.
#include "export/identity/board_key.h"
#include "export/identity/message_identity.h"
#include "export/identity/unique_filter.h"
#include "packet_dates.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace exporter;
using namespace exporter::identity;

namespace {

// Two records made with the same number agree in everything but the sender and date passed in, the
// text included; another number gives another text. Passing std::nullopt makes the record undated.
message numbered(int64_t number, const std::string& from,
                 const std::optional<std::string>& date = "2026-01-16T03:05") {
    message m;
    m.conference = 7;
    m.number = number;
    m.from = from;
    m.to = "ALL";
    m.subject = "Modems";
    m.date = maybe_date(date);
    m.text = "text of " + std::to_string(number);
    return m;
}

// The digest comes through a callback so that board_key can ask for it only when neither id nor
// name gives a key. The cases run in that order of preference: "VISION3" wins although a name is
// there too.
TEST(board_key_test, the_bbs_id_then_the_bbs_name_then_the_packets_digest) {
    struct named {
        const char* what;
        std::optional<std::string> bbs_id;
        std::string bbs_name;
        std::string key;
    };
    // The fallback key is an X and a shortened run of the digest, left in lower case, while ids
    // and names are folded to upper case.
    const std::string digest(64, 'a');
    const named cases[] = {
        {"an id in upper case", "VISION3", "Vision/3 BBS", "VISION3"},
        {"an id folded, ASCII letters only", "Vis-ü3", "", "VIS-ü3"},
        {"no id: the name, trimmed and folded", std::nullopt, " \tThe Board\t ", "THE BOARD"},
        {"an empty id counts as none", "", "board", "BOARD"},
        {"neither: the packet is a board of its own", std::nullopt, " \t ", "Xaaaaaaaaaaaaaaaa"},
    };
    for (const named& c : cases) {
        packet_info facts;
        facts.bbs_id = c.bbs_id;
        facts.bbs_name = c.bbs_name;
        int asked = 0;
        EXPECT_EQ(board_key(facts,
                            [&] {
                                ++asked;
                                return digest;
                            }),
                  c.key)
            << c.what;
        // The leading X stands for "made from the digest", so an added case whose id or name
        // begins with an x would not fit this check.
        EXPECT_EQ(asked, c.key.starts_with("X") ? 1 : 0) << c.what << ": the digest costs a read";
    }
}

// One table feeds both the rule's test and the filter's, so a pair belongs here only if the two
// agree on it. The pair on which the filter is coarser has a test of its own.
struct pair_case {
    const char* what;
    message a;
    message b;
    bool same;
    bool a_reply = false;
    bool b_reply = false;
};

std::vector<pair_case> pair_cases() {
    std::vector<pair_case> cases;
    auto add = [&](const char* what, message a, message b, bool same) {
        cases.push_back({what, std::move(a), std::move(b), same});
    };
    add("the same record", numbered(12, "DANA CALLER"), numbered(12, "DANA CALLER"), true);
    // The first sender is exactly 25 bytes long. Once case is folded it is a prefix of the second,
    // and that is enough when number, minute and conference agree.
    add("a sender cut to 25 bytes, another case", numbered(12, "CHRISTOPHER MONTGOMERY-SM"),
        numbered(12, "Christopher Montgomery-Smithson"), true);
    // The cut left a U+FFFD at the end. It has to be dropped before comparing, so that what
    // remains is a prefix of the longer name.
    add("a sender's last character cut in two", numbered(12, "Zo\xC3\xAB \xC3\x96lm\xEF\xBF\xBD"),
        numbered(12, "ZO\xC3\x8B \xC3\x96LM\xC3\xA4nner"), true);
    add("an empty sender is a prefix of every other", numbered(12, ""), numbered(12, "DANA"), true);
    // Both begin with "DAN" and part at the fourth character. A common start is not enough; one
    // sender must be a prefix of the other as a whole.
    add("senders that are no prefix of each other", numbered(12, "DANA CALLER"),
        numbered(12, "DAN COLLER"), false);
    add("a number used again another minute (a reset)", numbered(12, "DANA"),
        numbered(12, "DANA", "2026-03-01T10:00"), false);
    // Dates are compared as written, down to the minute. Converting the first to UTC would make it
    // 11:05 and part the two.
    add("the same minute, other seconds and zone",
        numbered(12, "DANA", "2026-01-16T03:05:15-08:00"), numbered(12, "DANA"), true);
    add("another number", numbered(12, "DANA"), numbered(13, "DANA"), false);
    add("both undated", numbered(12, "DANA", std::nullopt), numbered(12, "DANA", std::nullopt),
        true);
    message other_conference = numbered(12, "DANA");
    other_conference.conference = 8;
    add("another conference", numbered(12, "DANA"), other_conference, false);

    // Number, date and text all differ from with_id, so only the shared Message-ID can join the
    // two.
    message renumbered = numbered(40, "DANA", "2026-01-17T00:00");
    renumbered.message_id = "<12.7@board>";
    message with_id = numbered(12, "DANA");
    with_id.message_id = "<12.7@board>";
    add("one Message-ID under two numbers and dates", with_id, renumbered, true);
    // Differing Message-IDs do not keep records apart: number, minute and sender can still join
    // them. The pair after this one fails on both counts.
    message other_id = numbered(12, "DANA");
    other_id.message_id = "<99.7@board>";
    add("other Message-IDs, but number, minute and sender agree", with_id, other_id, true);
    message same_id_other_number = numbered(13, "ROB");
    same_id_other_number.message_id = "<99.7@board>";
    add("other Message-IDs and numbers", with_id, same_id_other_number, false);

    // Number 0 counts as no number, so such records are compared by content. The read flag and the
    // Message-ID set on the copy are not part of that content.
    message unnumbered = numbered(0, "DANA");
    message unnumbered_copy = unnumbered;
    unnumbered_copy.is_read = true;
    unnumbered_copy.message_id = "<x@board>";
    add("number 0: the same content", unnumbered, unnumbered_copy, true);
    message unnumbered_other = unnumbered;
    unnumbered_other.text += ".";
    add("number 0: another text", unnumbered, unnumbered_other, false);
    message no_number = unnumbered;
    no_number.number.reset();
    add("number 0 and none: the same content", unnumbered, no_number, true);
    // The same prefix would join two numbered records, but content has to agree in full.
    message cut = unnumbered;
    cut.from = "DAN";
    add("unnumbered: a sender's prefix is another content", unnumbered, cut, false);

    // The two differ only in the number and the reply flag, and still stay apart: a record from a
    // reply packet is not matched with the board's numbered copy.
    message reply = numbered(12, "DANA");
    reply.number.reset();
    cases.push_back({"a reply, and the board's numbered copy of it", reply, numbered(12, "DANA"),
                     false, true, false});
    cases.push_back({"a reply sent twice", reply, reply, true, true, true});
    message numbered_reply = numbered(12, "DANA");
    cases.push_back({"a reply packet's record is told by its content, number or not",
                     numbered_reply, numbered_reply, true, true, true});
    // Number, minute and sender still agree here, so only the comparison by content, which the
    // reply flag brings in, can tell the two apart.
    message changed_reply = numbered_reply;
    changed_reply.subject = "Re: Modems";
    cases.push_back({"a reply packet's records with other content", numbered_reply, changed_reply,
                     false, true, true});
    return cases;
}

// The rule has to be symmetric, since either copy may be met first; hence each pair is asked both
// ways round.
TEST(message_identity_test, two_records_are_one_message_exactly_as_the_rule_says) {
    for (const pair_case& c : pair_cases()) {
        record_identity a = identify(c.a, c.a_reply);
        record_identity b = identify(c.b, c.b_reply);
        EXPECT_EQ(same_message(a, c.a, b, c.b), c.same) << c.what;
        EXPECT_EQ(same_message(b, c.b, a, c.a), c.same) << c.what << ", the other way round";
    }
}

// --unique keeps numbers, not fields, and must come to the same answer.
TEST(message_identity_test, the_filter_of_unique_agrees_with_the_rule) {
    for (const pair_case& c : pair_cases()) {
        unique_filter filter;
        unique_fingerprint a = fingerprint("BOARD", identify(c.a, c.a_reply), c.a);
        unique_fingerprint b = fingerprint("BOARD", identify(c.b, c.b_reply), c.b);
        // repeated() both answers and records, so the order of these calls matters: the first puts
        // a into an empty filter, the second asks about b. The filter is new for each pair, or
        // earlier cases would answer for later ones.
        EXPECT_FALSE(filter.repeated(a)) << c.what;
        EXPECT_EQ(filter.repeated(b), c.same) << c.what;
        unique_filter other_board;
        // Called only to record a; the answer is not needed.
        other_board.repeated(a);
        EXPECT_FALSE(other_board.repeated(fingerprint("OTHER", identify(c.b, c.b_reply), c.b)))
            << c.what << ": nothing is merged across boards";
    }
}

TEST(message_identity_test, the_filter_finds_a_message_through_any_record_of_it) {
    // "A" is a prefix of both others, which are not of each other: once "A" was seen, the
    // other two are repeats of it whatever came first.
    unique_filter filter;
    auto seen = [&](const std::string& from) {
        return filter.repeated(
            fingerprint("BOARD", identify(numbered(5, from), false), numbered(5, from)));
    };
    EXPECT_FALSE(seen("AB"));
    EXPECT_TRUE(seen("A"));
    // "AC" matches nothing but "A", which was itself a repeat. The filter therefore has to record
    // repeats as well; if it kept only new messages, "AC" would count as new here.
    EXPECT_TRUE(seen("AC"));
    EXPECT_FALSE(seen("B"));
}

// Senders longer than 7 bytes are told apart by their first 7: the one way the filter is
// coarser than the rule, and it needs the board, conference, number and minute to agree too.
TEST(message_identity_test, the_filter_compares_senders_on_their_first_seven_bytes) {
    unique_filter filter;
    // Both senders start with the seven bytes "SAMPLE " (the blank included), so the filter takes
    // b for a repeat while same_message tells them apart.
    message a = numbered(5, "SAMPLE USER ONE");
    message b = numbered(5, "SAMPLE USER TWO");
    EXPECT_FALSE(same_message(identify(a, false), a, identify(b, false), b));
    EXPECT_FALSE(filter.repeated(fingerprint("BOARD", identify(a, false), a)));
    EXPECT_TRUE(filter.repeated(fingerprint("BOARD", identify(b, false), b)));
}

TEST(message_identity_test, a_sender_is_folded_in_the_scripts_of_the_dos_code_pages) {
    // Senders fold to lower case, unlike board keys. Outside ASCII the lead byte can change too,
    // as D0 81 to D1 91 for Ё, so flipping a bit in the second byte is not enough. Only one
    // trailing U+FFFD goes; the last case keeps the other.
    const std::pair<std::string, std::string> cases[] = {
        {"DANA Caller", "dana caller"},
        {"\xC3\x89MILE \xC3\x87\xC3\x85", "\xC3\xA9mile \xC3\xA7\xC3\xA5"}, // ÉMILE ÇÅ
        {"\xC3\x97\xC3\x9F", "\xC3\x97\xC3\x9F"},                           // × and ß stay
        {"\xCE\xA3\xCE\xA9", "\xCF\x83\xCF\x89"},                           // ΣΩ
        {"\xD0\x96\xD0\x81", "\xD0\xB6\xD1\x91"},                           // ЖЁ
        {"Zo\xC3\xAB\xEF\xBF\xBD", "zo\xC3\xAB"},                           // one U+FFFD dropped
        {"\xE2\x96\x91 x\xEF\xBF\xBD\xEF\xBF\xBD", "\xE2\x96\x91 x\xEF\xBF\xBD"},
    };
    for (const auto& [from, folded] : cases) {
        EXPECT_EQ(folded_sender(from), folded) << from;
    }
}

TEST(message_identity_test, the_copy_kept_is_the_richest_then_the_first_in_digest_order) {
    auto rank = [](uint64_t names, bool id, bool zone, char sha, uint64_t offset) {
        return copy_rank{names, id, zone, std::string(64, sha), offset};
    };
    // Each better copy wins on one criterion and loses on later ones, which proves their order:
    // length of the names, Message-ID, zone, then the smaller digest, then the smaller offset. In
    // the first pair 40 beats 39 although the other has an id, a zone and the lower digest.
    const std::pair<copy_rank, copy_rank> better_first[] = {
        {rank(40, false, false, 'f', 999), rank(39, true, true, 'a', 0)},
        {rank(40, true, false, 'f', 999), rank(40, false, true, 'a', 0)},
        {rank(40, true, true, 'f', 999), rank(40, true, false, 'a', 0)},
        {rank(40, true, true, 'a', 999), rank(40, true, true, 'b', 0)},
        {rank(40, true, true, 'a', 128), rank(40, true, true, 'a', 256)},
    };
    for (const auto& [better, worse] : better_first) {
        EXPECT_TRUE(kept_over(better, worse));
        EXPECT_FALSE(kept_over(worse, better));
    }
    // The order is strict: a copy is not kept over its equal.
    EXPECT_FALSE(kept_over(rank(1, true, true, 'a', 1), rank(1, true, true, 'a', 1)));

    // Sender, addressee and subject count 3 + 1 + 2 = 6 characters, where their bytes would make 4
    // + 3 + 2 = 9.
    message m = numbered(1, "Zo\xC3\xAB");
    m.to = "\xE2\x96\x91";
    m.subject = "ab";
    m.date = maybe_date("2026-01-16T03:05:15Z");
    copy_rank r = rank_of(m, std::string(64, 'c'));
    EXPECT_EQ(r.names_length, 6u) << "characters, not bytes";
    EXPECT_TRUE(r.has_zone);
    m.date = maybe_date("2026-01-16T03:05");
    EXPECT_FALSE(rank_of(m, "").has_zone);
}

// The one figure --unique promises: at most 40 bytes a message.
TEST(unique_filter_test, memory_stays_under_forty_bytes_a_message) {
    // Every message has a number of its own, so all 300000 are new although the senders recur
    // after 97. The limit is then 12,000,000 bytes for the whole filter, measured at this one
    // count.
    unique_filter filter;
    const int count = 300000;
    for (int i = 0; i < count; ++i) {
        message m = numbered(1000 + i, "SENDER " + std::to_string(i % 97));
        // ASSERT and not EXPECT, so that a message wrongly taken for a repeat ends the loop at
        // once; the measurement below would mean little without all of them recorded.
        ASSERT_FALSE(filter.repeated(fingerprint("BOARD", identify(m, false), m))) << i;
    }
    EXPECT_LE(filter.memory(), size_t{40} * count);
}

} // namespace
