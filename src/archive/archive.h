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

// Forms in `line` (of `size` bytes) the extractor command line for `kind` and `option`, with
// the packet named from the work directory; [*name_begin, +*name_length) is where the packet
// name stands in it. Returns false for a kind without an extractor or a line that does not fit.
bool form_extract_command(archive_kind kind, char option, const char* packet_name, char* line,
                          size_t size, size_t* name_begin, size_t* name_length);

// Runs the extractor for `kind` and `option` in `directory` on the open packet archive `packet`,
// which `packet_name` names, within the processor-time budget of its size; `quiet` discards
// the archiver's standard error; `watch`, when given, bounds and hears the archiver. Returns
// what run_command_line returns.
int run_extractor(int packet, archive_kind kind, char option, const char* packet_name,
                  int directory, bool quiet, command_watch* watch = nullptr);
// The programs that run_extractor runs for `kind` and `option`, as archiver_programs gives them.
const char* extractor_programs(archive_kind kind, char option);

// Detects the packet's kind, enters "QWK$TMP" and runs the extractor there. Ends the process
// with its message when the packet cannot be read, its kind is unknown, or the archiver had to
// be stopped or could not be confined.
void extract_packet(const char* packet_name, char option);
