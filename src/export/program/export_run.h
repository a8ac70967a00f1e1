// The whole run of pakview-export, from its command line to its exit status.
#pragma once

#include "services.h"

namespace exporter {

// Runs pakview-export with `argv` and returns its exit status: 0 every input exported, 1 some
// failed, 2 a usage error. An interrupt ends the process by its signal, a closed output pipe by
// SIGPIPE, each after the clean-up. Call it from a process that has started no thread yet.
int run_export(int argc, char** argv, const export_services& services);

} // namespace exporter
