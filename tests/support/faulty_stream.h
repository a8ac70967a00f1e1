// Read streams whose reads fail with EIO once a given number of bytes has been read.
#pragma once

#include <cstdio>
#include <string>

struct faulty_source {
    std::string contents;
    size_t good_bytes; // reads fail from here on
    size_t position = 0;
};

// A stream over `source`, which must outlive it.
FILE* open_faulty_stream(faulty_source* source);
