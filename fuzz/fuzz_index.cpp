// The input as one conference's NDX file, counted from a stream of fmemopen and from the file as
// count_index_records finds it.
#include "fuzz_support.h"
#include "packet/index_file.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_prepare("fuzz_index");
    uint16_t from_stream = 0;
    // fmemopen refuses an empty buffer; an empty file counts 0 all the same.
    if (size > 0) {
        // The stream is opened for reading only: the bytes are never written.
        FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (stream == nullptr) {
            std::abort();
        }
        from_stream = count_index_stream(stream);
        std::fclose(stream);
    }
    fuzz_begin_files();
    // In capitals, as archivers often leave it: the lower-case name must find it.
    fuzz_add_file("007.NDX", data, size);
    int16_t from_file = count_index_records(7);
    fuzz_end_files();
    if (static_cast<uint16_t>(from_file) != from_stream) {
        std::abort();
    }
    return 0;
}
