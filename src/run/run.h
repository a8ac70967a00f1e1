#pragma once

#include "../packet/packet_types.h"
#include "../report/report_stream.h"

// What a run owns from its start to its end. The stages are given the parts they work on.
struct run_state {
    packet_info info;
    conference_table table;
    message_counters counters;
    char archive_option;
    const char* packet_name; // as typed
    report_stream report;    // open from the summary to the end of the conversion
};

// The whole run for the command-line arguments; returns the exit status, or ends the process
// itself with status 1 where a stage fails.
int run_pakview(int argc, char** argv);

// The stages from CONTROL.DAT to the last message, on the packet unpacked in the current
// directory: the report written, the total printed, or the process ended where a stage fails.
void convert_packet(run_state& state);

// Deletes the plain files of `directory`; sub-directories and other entries stay.
void delete_directory_files(const char* directory);
