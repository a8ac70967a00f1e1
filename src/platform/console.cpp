// The console is standard output, flushed after every print so that progress shows while a
// child process or a long conversion works.
#include "platform.h"

#include <cstdarg>
#include <cstdio>

void console_print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
    std::fflush(stdout);
}

void console_put(char c) {
    std::fputc(static_cast<unsigned char>(c), stdout);
    std::fflush(stdout);
}
