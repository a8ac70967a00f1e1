/*
 * Feeds each packet's chunks to a record reader, whose callbacks open a store transaction and add
 * messages to it; end() then commits it or rolls it back. A store error is kept until end(), which
 * reports it and clears the state for the next packet.
 */
#include "database_output.h"

namespace exporter {

bool database_sink::write(size_t, std::string& chunk) {
    // Still true after a store failure: false would mark the whole output as failed and stop the
    // packets that follow.
    if (!store_failure.empty() || chunk.empty()) {
        return true;
    }
    try {
        reader_.feed(chunk);
    } catch (const store_error& e) {
        store_failure = e.what();
        store_.rollback_packet();
        open_ = false;
    }
    return true;
}

void database_sink::end(size_t index, const packet_end& how) {
    std::string failure = store_failure;
    if (open_) {
        open_ = false;
        if (how.keep && failure.empty() && reader_.whole()) {
            try {
                store_.commit_packet();
            } catch (const store_error& e) {
                failure = e.what();
            }
        } else {
            store_.rollback_packet();
        }
    }
    // A packet that could not be stored is not in the database, whatever its reading gave.
    std::string line = !failure.empty() ? failure : how.error;
    if (!failure.empty() && !how.error.empty()) {
        line = how.error + "; " + failure;
    }
    if (!line.empty()) {
        ++failures_;
        report_.error(inputs_[index].path + ": " + line);
    }
    store_failure.clear();
    reader_.reset();
    size_t next = index + 1;
    report_.inputs_done(next, next < inputs_.size() ? inputs_[next].path : "");
}

void database_sink::on_packet(const packet_facts& facts, const std::string& path,
                              const std::string& sha256) {
    store_.begin_packet(facts, path, sha256);
    // Set only once begin_packet has returned, so end() never commits a transaction that failed to
    // begin.
    open_ = true;
}

void database_sink::on_message(const message& m) {
    store_.add_message(m);
}

} // namespace exporter
