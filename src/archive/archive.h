#pragma once

#include <cstddef>
#include <cstdint>

struct command_watch;

using archive_kind = int16_t;

constexpr archive_kind ARCHIVE_NOT_FOUND = -1;
constexpr archive_kind ARCHIVE_ARC = 1;
constexpr archive_kind ARCHIVE_ZOO = 2;
constexpr archive_kind ARCHIVE_ARJ = 3;
constexpr archive_kind ARCHIVE_LHARC = 4;
constexpr archive_kind ARCHIVE_LHA = 5;
constexpr archive_kind ARCHIVE_ZIP = 6;
constexpr archive_kind ARCHIVE_UNKNOWN = 10;

constexpr int SIGNATURE_READ_SIZE = 127;
constexpr char NO_OPTION = '\0';

// Tells the archive kind of the file `packet_name` from its first bytes: ARCHIVE_NOT_FOUND
// when it cannot be opened (or is no regular file) or is empty, ARCHIVE_UNKNOWN when no
// signature matches.
archive_kind detect_archive_kind(const char* packet_name);
// The same for the open packet archive `packet`, read from its start; it stays open.
archive_kind detect_archive_kind_of(int packet);

// One Debian program that does the job of a DOS archiver: unpack every member of the packet into
// the current directory without ever asking.
constexpr int ARCHIVER_OPTIONS_CAPACITY = 4;
struct archiver_program {
    const char* name;                               // looked for on PATH
    const char* package;                            // the Debian package that brings it
    const char* options[ARCHIVER_OPTIONS_CAPACITY]; // before the packet; null after the last
    // The packet reaches the program as /dev/fd/N of the descriptor that detection read, so
    // no byte of its name is ever read as a pattern, an option or path syntax; this follows
    // the N (arj's ".").
    const char* packet_suffix = "";
    const char* temp_variable = nullptr; // its own variable for temporary files besides TMPDIR
};

// The DOS archiver of a kind (and, for ZIP, an option), as it runs on Debian.
constexpr int ARCHIVER_CHOICES_CAPACITY = 2;
struct extractor_entry {
    archive_kind kind;
    char option; // NO_OPTION: whatever the option holds
    // In order of preference: the first found on PATH runs. An unused one has a null name.
    archiver_program programs[ARCHIVER_CHOICES_CAPACITY];
};

// The entry for `kind` and `option`, or null for a kind without an extractor.
const extractor_entry* find_extractor(archive_kind kind, char option);

// An archiver's argument vector, in fixed buffers: the program's name, its options, the packet,
// then null. `arguments` points into `packet`, so a copy points into the original.
struct extract_command {
    const archiver_program* program;
    char packet[32];
    const char* arguments[ARCHIVER_OPTIONS_CAPACITY + 3];
};

// Forms in `command` the argument vector of the `choice`th program (from 0) for `kind` and
// `option`, on the open packet archive `packet`. Returns false when there is no such program.
bool form_extract_command(archive_kind kind, char option, int choice, int packet,
                          extract_command* command);

// Runs the first program for `kind` and `option` found on PATH, in `directory`, on the open
// packet archive `packet`, within the processor-time budget of its size; its standard output
// goes to /dev/null, and `quiet` discards its standard error; `watch`, when given, bounds and
// hears it. Returns what run_confined_program returns, or COMMAND_NOT_STARTED when none of its
// programs is found.
int run_extractor(int packet, archive_kind kind, char option, int directory, bool quiet,
                  command_watch* watch = nullptr);

// Detects the packet's kind, enters "QWK$TMP" and runs the extractor there. Ends the process
// with its message when the packet cannot be read, its kind is unknown, or the archiver had to
// be stopped or could not be confined.
void extract_packet(const char* packet_name, char option);
