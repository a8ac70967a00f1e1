// Runs code that may end the process, in a child, and catches what it printed.
#pragma once

#include <functional>
#include <string>

struct child_result {
    int status; // exit status; 0 when `body` returned, 99 when it failed an expectation
    std::string console;
};

child_result run_in_child(const std::function<void()>& body);
