#pragma once

// The whole run for the command-line arguments; returns the exit status, or ends the process
// itself with status 1 where a stage fails.
int run_pakview(int argc, char** argv);

// Deletes the plain files of `directory`; sub-directories and other entries stay.
void delete_directory_files(const char* directory);
