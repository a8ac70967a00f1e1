/*
 * Prints the optional message, flushes every open output stream and exits through the normal exit
 * handlers.
 */
#include "platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void fatal(const char* format, ...) {
    if (format != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        std::vfprintf(stdout, format, arguments);
        va_end(arguments);
    }
    std::fflush(nullptr);
    std::exit(1);
}
