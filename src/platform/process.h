// Starting one archiver as a child process, inside the platform layer only.
#pragma once

// Runs the program at `path` with `arguments` and waits for it. Standard input is /dev/null,
// standard output too when `null_output`; the child may write only beneath the current
// directory where the kernel can enforce it, and is stopped after `cpu_seconds` of processor
// time (0: no limit). Returns its exit status, COMMAND_STOPPED when the limit stopped it,
// or -1 when it could not be started.
int run_program(const char* path, char* const arguments[], bool null_output, long cpu_seconds);
