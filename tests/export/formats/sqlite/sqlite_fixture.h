// What the tests of the SQLite store share: packets to store, and the sqlite3 command-line
// program to look at the result with, as a user would.
#pragma once

#include "export/formats/sqlite/sqlite_store.h"
#include "files.h"
#include "packet_dates.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sqlite_fixture {

using exporter::message;
using exporter::packet_facts;

struct cli_result {
    int status; // exit status, -1 when it did not exit
    std::string output;
};

// Runs `sqlite3 -batch -bail DATABASE SQL...` and catches its standard output and error.
inline cli_result sqlite3_cli(const fs::path& database, const std::vector<std::string>& sql) {
    std::vector<std::string> arguments = {"sqlite3", "-batch", "-bail", database.string()};
    arguments.insert(arguments.end(), sql.begin(), sql.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int ends[2];
    if (pipe(ends) != 0) {
        return {-1, "pipe failed"};
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], 1);
        dup2(ends[1], 2);
        close(ends[0]);
        close(ends[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(ends[1]);
    cli_result result{-1, ""};
    char buffer[65536];
    ssize_t got;
    while ((got = read(ends[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) {
            result.output.append(buffer, static_cast<size_t>(got));
        }
    }
    close(ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

// The output of one query, which must succeed.
inline std::string query(const fs::path& database, const std::string& sql) {
    cli_result result = sqlite3_cli(database, {sql});
    EXPECT_EQ(result.status, 0) << sql << "\n" << result.output;
    return result.output;
}

// Every row of the archive in an order of its own, without what differs between two imports of
// the same packets in any order: the time of the import, the rows' ids and which sightings keep
// an identity of their own.
inline std::string stored_rows(const fs::path& database) {
    return query(
        database,
        "SELECT board_key, bbs_name, bbs_id, location, first_packed_at, last_packed_at FROM "
        "boards ORDER BY board_key;"
        "SELECT b.board_key, c.number, c.name FROM conferences c JOIN boards b ON b.id = "
        "c.board_id ORDER BY 1, 2;"
        "SELECT p.sha256, p.path, b.board_key, p.bbs_name, p.bbs_id, p.location, p.phone, "
        "p.packed_at, p.user_name, p.votes_skipped FROM packets p JOIN boards b ON b.id = "
        "p.board_id ORDER BY p.sha256;"
        "SELECT p.sha256, c.number, c.name FROM packet_conferences c JOIN packets p ON p.id = "
        "c.packet_id ORDER BY 1, 2;"
        "SELECT b.board_key, m.conference, m.conference_name, m.number, m.from_name, m.to_name, "
        "m.subject, m.date, m.date_utc, m.private, m.read, m.deleted, m.reference, "
        "m.message_id, m.in_reply_to, m.sender_address, m.text, m.copy_sha256, m.copy_offset "
        "FROM messages m JOIN boards b ON b.id = m.board_id ORDER BY m.copy_sha256, "
        "m.copy_offset;"
        "SELECT p.sha256, s.header_offset, m.copy_sha256, m.copy_offset FROM sightings s JOIN "
        "packets p ON p.id = s.packet_id JOIN messages m ON m.id = s.message ORDER BY 1, 2;"
        "SELECT count(*) FROM messages_fts_docsize;");
}

// True when the full-text index holds exactly what `messages` holds, and SQLite finds the whole
// file sound.
inline void expect_sound(const fs::path& database) {
    EXPECT_EQ(query(database, "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(query(database, "INSERT INTO messages_fts (messages_fts, rank) "
                              "VALUES ('integrity-check', 1)"),
              "");
}

// The rowids of the messages that a full-text query finds, in order, one line each.
inline std::string matches(const fs::path& database, const std::string& words) {
    return query(database, "SELECT rowid FROM messages_fts WHERE messages_fts MATCH '" + words +
                               "' ORDER BY rowid");
}

// 64 hex digits, different for each n.
inline std::string sha(int n) {
    char hex[80];
    std::snprintf(hex, sizeof hex, "%064x", n);
    return hex;
}

inline packet_facts facts(const std::string& bbs_id) {
    packet_facts f;
    f.packet = bbs_id + ".QWK";
    f.bbs_name = "The " + bbs_id + " Board";
    f.location = "Springfield";
    f.phone = "555-0100";
    f.bbs_id = bbs_id;
    f.packed_at = date_of("1994-05-06T07:08:09");
    f.user_name = "PAT READER";
    f.votes_skipped = 2;
    f.conferences = {{0, "Main"}, {7, "Modems"}};
    return f;
}

// A message of conference 7, number `number`, with `text`.
inline message note(int64_t number, const std::string& text) {
    message m;
    m.offset = static_cast<uint64_t>(128 * number);
    m.conference = 7;
    m.conference_name = "Modems";
    m.number = number;
    m.from = "Dana Caller";
    m.to = "All";
    m.subject = "Note " + std::to_string(number);
    m.date = date_of("1994-05-0" + std::to_string(1 + number % 9) + "T10:00");
    m.text = text;
    return m;
}

// A store that waits `timeout` for other programs' locks.
inline exporter::store_options waiting(std::chrono::milliseconds timeout) {
    exporter::store_options options;
    options.busy_timeout = timeout;
    return options;
}

// Stores one packet of `messages` and ends it.
inline void store_packet(exporter::sqlite_store& store, const packet_facts& f,
                         const std::string& path, const std::string& sha256,
                         const std::vector<message>& messages) {
    store.begin_packet(f, path, sha256);
    for (const message& m : messages) {
        store.add_message(m);
    }
    store.commit_packet();
}

// How many sightings each packet has, by path: a packet stored whole has one for each record.
inline std::string sightings_by_packet(const fs::path& database) {
    return query(database, "SELECT p.path, count(s.packet_id) FROM packets p LEFT JOIN sightings "
                           "s ON s.packet_id = p.id GROUP BY p.id ORDER BY p.path");
}

// Takes from this process the power to pass over file permissions, which root has and a user
// has not; false when it cannot.
inline bool drop_permission_override() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[capability / 32].effective &= ~(1u << (capability % 32));
    }
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace sqlite_fixture
