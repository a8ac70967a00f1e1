/*
 * Drives one conversion from the command line to the exit status: it makes a work directory, has
 * the packet unpacked, converts it, copies the report to the parent directory and clears up. One
 * run_state carries the data from stage to stage. The steps after extract_packet use relative
 * names and rely on the work directory being the current one.
 */
#include "run.h"

#include "../archive/archive.h"
#include "../packet/control_file.h"
#include "../packet/index_file.h"
#include "../platform/platform.h"
#include "../report/conversion.h"
#include "../report/summary.h"

#include <fcntl.h>

#ifndef PAKVIEW_VERSION
#error "PAKVIEW_VERSION must be the project's version"
#endif

namespace {

constexpr char ESCAPE = 27;
constexpr const char* WORK_DIRECTORY = "QWK$TMP";

void print_usage() {
    console_print("\n\tusage: pakview filename.qwk");
    console_print("\n\t -or-  pakview filename.qwk P|U\n\n");
    console_print("\n\twhere: filename.qwk is your qwk file");
    console_print("\n\t       P = use PKUNZIP.EXE");
    console_print("\n\t       U = use UNZIP.EXE\n");
    console_print("\n\tNOTE: ONLY one of P or U may be used and if used, the");
    console_print("\n\t      filename.qwk MUST be in .ZIP format. P or U is");
    console_print("\n\t      not needed if the file is in another archive format.\n\n");
}

char take_archive_option(int argc, char** argv) {
    // An empty option counts as an absent one; argc is tested first because argv[2] is null when
    // only the packet was named.
    if (argc < 3 || argv[2][0] == '\0') {
        return NO_OPTION;
    }
    char c = argv[2][0];
    // The first character decides: "u" and "unzip" both give 0x75 - 0x20 = 0x55, 'U'. Characters
    // outside a to z pass unchanged.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
}

} // namespace

void convert_packet(run_state& run) {
    // The control file comes first because the later stages work from info and table; the summary
    // precedes the messages because it opens the report they go to.
    read_control_file(run.info, run.table);
    write_packet_summary(run.info, &run.report);
    index_conferences(run.table);
    convert_messages(&run.report, run.info, run.table, run.packet_name, run.counters);
}

void delete_directory_files(const char* directory) {
    plain_file_search search;
    for (bool found = find_first_plain_file(&search, directory); found;
         found = find_next_plain_file(&search)) {
        delete_found_file(&search);
    }
}

int run_pakview(int argc, char** argv) {
    // The run's own, passed to each stage; in static storage, being too large for the stack.
    static run_state state;
    state.counters = message_counters{0, 0};
    console_print("%c[2J", ESCAPE);
    console_print("PAKVIEW %s QWK -> TXT converter\n", PAKVIEW_VERSION);
    if (argc != 2 && argc != 3) {
        print_usage();
        return 1;
    }
    state.packet_name = argv[1];
    state.archive_option = take_archive_option(argc, argv);
    console_print("Decompressing QWK file...One moment, please...\r");
    if (!make_directory(WORK_DIRECTORY)) {
        fatal("\n\tError: Can't create temporary subdirectory QWK$TMP.");
    }
    extract_packet(state.packet_name, state.archive_option);
    // The progress text ended in a carriage return, so these blanks overwrite it.
    console_print("                                              \n\n");
    convert_packet(state);
    if (run_command_line("copy messages.txt .. >nul", command_context{AT_FDCWD}) != 0) {
        // The report is the run's result: keep it rather than delete the only copy.
        fatal("\n\tUnable to copy MESSAGES.TXT to the start directory; it is kept in QWK$TMP.");
    }
    delete_directory_files(".");
    // Back in the parent directory the relative name QWK$TMP resolves again for the removal.
    change_directory("..");
    remove_directory(WORK_DIRECTORY);
    return 0;
}
