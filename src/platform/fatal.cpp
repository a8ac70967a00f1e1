#include "platform.h"

#include <cstdio>
#include <cstdlib>

void end_process(int status) {
    std::fflush(nullptr);
    std::exit(status);
}
