// The store when the process cannot finish: a disk that fills during a packet, and a process
// killed during one. Either way the database opens, is sound, and holds whole packets only.
#include "child_process.h"
#include "sqlite_fixture.h"

#include <algorithm>
#include <csignal>
#include <random>
#include <sstream>
#include <sys/resource.h>

using namespace sqlite_fixture;
using exporter::sqlite_store;
using exporter::store_error;

#ifndef SQLITE_STORE_DRIVER
#error "SQLITE_STORE_DRIVER must name the program that stores packets until it is killed"
#endif

namespace {

struct sqlite_crash_test : ::testing::Test {
    temp_dir dir;
    fs::path database = dir / "mail.sqlite";
};

std::vector<message> big_packet(int count) {
    std::vector<message> messages;
    for (int i = 1; i <= count; ++i) {
        messages.push_back(note(i, "modem " + std::string(1000, 'x') + std::to_string(i)));
    }
    return messages;
}

// RLIMIT_FSIZE with SIGXFSZ ignored: writes past the limit fail as on a full disk.
TEST_F(sqlite_crash_test, a_disk_that_fills_during_a_packet_leaves_the_database_as_it_was) {
    {
        sqlite_store store(database.string());
        store_packet(store, facts("ONE"), "ONE.QWK", sha(1), {note(1, "alpha"), note(2, "beta")});
    }
    std::string rows = stored_rows(database);
    std::string bytes = read_file(database);
    child_result result = run_in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlim_t limit = fs::file_size(database) + 65536;
        rlimit file_size{limit, limit};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &file_size), 0);
        sqlite_store store(database.string());
        try {
            // Packets share a transaction: the disk may fill at its commit as well.
            store_packet(store, facts("TWO"), "TWO.QWK", sha(2), big_packet(2000));
            store.finish();
            ADD_FAILURE() << "stored";
        } catch (const store_error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(
                "cannot be stored in " + database.string() + ": cannot write the database"))
                << e.what();
        }
    });
    EXPECT_EQ(result.status, 0) << result.console;
    EXPECT_EQ(read_file(database), bytes);
    EXPECT_EQ(stored_rows(database), rows);
    expect_sound(database);

    {
        sqlite_store store(database.string());
        store_packet(store, facts("TWO"), "TWO.QWK", sha(2), big_packet(2000));
    }
    EXPECT_EQ(query(database, "SELECT count(*) FROM messages"), "2002\n");
}

// Each round kills the driver somewhere in a packet, then lets the next round go on from what
// it left, so that a database recovered from a kill is also put to use. Packets share
// transactions, committed every 50 ms: what was committed stays, and only whole packets do.
TEST_F(sqlite_crash_test, a_killed_import_leaves_a_sound_database_of_whole_packets) {
    const int messages = 200;
    std::mt19937 random(20240607);
    int committed = 0;
    int first = 1;
    for (int round = 0; round < 5; ++round) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_t child = fork();
        if (child == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execl(SQLITE_STORE_DRIVER, SQLITE_STORE_DRIVER, database.c_str(),
                  std::to_string(first).c_str(), std::to_string(messages).c_str(), "50", nullptr);
            _exit(127);
        }
        close(out[1]);
        // Two commits seen, then the kill at some moment after.
        std::string seen;
        char buffer[256];
        while (std::count(seen.begin(), seen.end(), '\n') < 2) {
            ssize_t got = read(out[0], buffer, sizeof buffer);
            ASSERT_GT(got, 0) << "the driver ended: " << seen;
            seen.append(buffer, static_cast<size_t>(got));
        }
        usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, 80000)(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
            seen.append(buffer, static_cast<size_t>(got));
        }
        close(out[0]);
        // Each line is the last packet of a batch that was committed.
        std::istringstream lines(seen);
        int last_committed = first - 1;
        for (std::string line; std::getline(lines, line);) {
            last_committed = std::stoi(line);
        }

        expect_sound(database);
        EXPECT_EQ(query(database, "SELECT count(*) FROM packets p WHERE (SELECT count(*) FROM "
                                  "sightings s WHERE s.packet_id = p.id) <> " +
                                      std::to_string(messages)),
                  "0\n")
            << "a packet is partly there";
        int packets = std::stoi(query(database, "SELECT count(*) FROM packets"));
        committed = last_committed;
        EXPECT_GE(packets, committed) << "a committed packet is missing";
        EXPECT_EQ(query(database, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH "
                                  "'modem'"),
                  std::to_string(packets * messages) + "\n");
        // The next round begins after what is there.
        first = packets + 1;
        ASSERT_EQ(query(database, "SELECT max(id) FROM packets"), std::to_string(packets) + "\n");
    }
}

} // namespace
