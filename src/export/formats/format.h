// The output formats, each behind one interface. A run makes one output_format, as the table of
// formats says, and drives it from three sides:
//  - the jobs, each reading one packet at a time in a thread of its own: the format's
//    packet_handler takes the packet's facts and messages from the reader and fills a chunk,
//    which the job hands on whenever it is full and once the packet has been read;
//  - the in-order side: the chunks of packet 0 and its end, then those of packet 1, and so on,
//    one call at a time, whatever the number of jobs;
//  - the run's own start and end: open, then commit or abandon.
// The run keeps the order, the clean-up, interrupts, error lines and progress. A format may
// depend on nothing but the packets it is given and their place in the input order, so that its
// output is the same for every number of jobs.
#pragma once

#include "../reader/reader.h"
#include "cleanup_files.h"
#include "input.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace exporter {

// A part of one packet's output on its way from its job to the in-order side: bytes, messages to
// store, a summary of pages written. Each format has its own kind; the run only moves chunks and
// asks their size.
class packet_chunk {
  public:
    virtual ~packet_chunk() = default;
    // About how many bytes of memory it holds: a job hands it on once this reaches its limit.
    virtual size_t size() const = 0;
    // Empties it for the next part of the same packet.
    virtual void clear() = 0;
};

// What a job does with one packet: it is the reader's handler, filling the chunk it was made
// with, then end() once the reading has ended well.
class packet_handler : public message_handler {
  public:
    // The packet has been read, a damaged one up to its damage; `facts` as read_packet returned
    // them. Not called when the reading failed.
    virtual void end(const packet_facts& facts) = 0;
};

// The packet a job is about to read.
struct packet_place {
    size_t index; // its place in the input order, 0 for the first
    const input& in;
    int work_directory_fd; // the job's private directory when the format wants one, else -1
};

// How a packet ended, handed to the in-order side after its last chunk.
struct packet_end {
    std::string error;       // the line the user is shown; "" when the packet was exported whole
    bool keep = true;        // what was written of it stands (false: it could not be read at all)
    uint64_t messages = 0;   // the messages read of it, when it stands
    bool board_only = false; // it stands for its board, conferences and files: no MESSAGES.DAT
};

// A packet that ended well and was lost after: a later failure took it out of the output.
struct withdrawn_packet {
    size_t index;
    std::string line; // what the user is shown for it
};

// Why the output failed, once the in-order side refused a chunk.
struct output_failure {
    std::string line;         // what the user is shown
    bool closed_pipe = false; // the output's reader has gone: the run ends by SIGPIPE, quietly
};

class output_format {
  public:
    virtual ~output_format() = default;

    // The run's start and end, in the run's own thread.

    // Opens the output; "" or the line that says why it cannot be (nothing is read then).
    virtual std::string open() = 0;
    // The descriptor the output is written through when someone may be reading it as it comes,
    // so that progress keeps off it; -1 when there is none.
    virtual int output_fd() const { return -1; }
    // Puts the finished output in place once every packet has ended; "" or the line that says
    // what failed.
    virtual std::string commit() = 0;
    // Ends the output without putting it in place: what stood there stays as it was.
    virtual void abandon() = 0;
    // Whether a packet without messages still gives the output something of its own (its
    // board, conferences and files), so that a run of such packets alone is put in place.
    virtual bool keeps_boards() const { return false; }

    // What the jobs ask, from any number of threads at once.

    // Whether a job gives each packet a private work directory, also to a packet that is read in
    // place, which has none of its own.
    virtual bool wants_work_directory() const { return false; }
    // The reader's options for this format, from those the user gave.
    virtual reader_options reading(const reader_options& given) const { return given; }
    // An empty chunk for the next packet.
    virtual std::unique_ptr<packet_chunk> new_chunk() const = 0;
    // The handler of the packet at `place`, which fills `out`, a chunk of new_chunk(). May throw
    // std::exception: the packet then fails with what() as its line.
    virtual std::unique_ptr<packet_handler> start_packet(const packet_place& place,
                                                         packet_chunk& out) = 0;

    // The in-order side: one call at a time, each packet's chunks and then its end.

    // Takes a chunk of packet `index`; every chunk a job filled comes here, also when the
    // reading fails later (the end then says so). Returns false when the output failed: nothing
    // more is handed on, and failure() says why.
    virtual bool write(size_t index, packet_chunk& chunk) = 0;
    // Packet `index` has ended, every chunk of it written: the line the user is shown for it,
    // "" for none.
    virtual std::string end(size_t index, const packet_end& how) = 0;
    // Why write() refused.
    virtual output_failure failure() const { return {}; }
    // The packets lost since the last call, after end() had given no line for them; asked after
    // each end() and after commit().
    virtual std::vector<withdrawn_packet> withdrawn() { return {}; }
    // A line for standard error once the run has ended well, unless -q: "" for none.
    virtual std::string closing_note() const { return ""; }
};

// What a format is made with.
struct format_settings {
    std::string output;               // -o PATH; "" for standard output
    const std::vector<input>& inputs; // the run's inputs, in input order
    cleanup_files& cleanup;           // where it registers its temporary files and directories
    size_t chunk_limit;               // the size() at which a job hands its chunk on
    bool unique = false;              // --unique: text, jsonl and mbox write each message once
};

} // namespace exporter
