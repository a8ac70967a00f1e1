// How a forked child ends when it does not become another program: _exit, for the parent's
// buffers and exit handlers are not the child's to run.
#pragma once

#include <unistd.h>

#ifdef PAKVIEW_COVERAGE
extern "C" void __gcov_dump();
#endif

// Ends the child with `status`; a coverage build first writes the counts that exit would have.
[[noreturn]] inline void end_child(int status) {
#ifdef PAKVIEW_COVERAGE
    __gcov_dump();
#endif
    _exit(status);
}
