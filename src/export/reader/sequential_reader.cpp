#include "sequential_reader.h"

#include <algorithm>
#include <cstring>

namespace exporter {

const unsigned char* sequential_reader::bytes_at(uint64_t offset, size_t size) {
    if (offset >= start_ && offset - start_ + size <= filled_) {
        return buffer_.data() + (offset - start_);
    }
    size_t kept = 0;
    if (offset >= start_ && offset - start_ < filled_) {
        kept = filled_ - static_cast<size_t>(offset - start_);
        std::memmove(buffer_.data(), buffer_.data() + (offset - start_), kept);
    }
    start_ = offset;
    filled_ = kept;
    // A message larger than a piece gets a buffer of its own size; a small file no more than
    // its own.
    uint64_t left_in_file = file_.size > offset ? file_.size - offset : 0;
    size_t wanted = std::max(size, static_cast<size_t>(std::min<uint64_t>(piece_, left_in_file)));
    if (buffer_.size() < wanted) {
        buffer_.resize(wanted);
    }
    size_t target = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), left_in_file));
    target = std::max(target, size);
    read_file_at(file_, start_ + filled_, buffer_.data() + filled_, target - filled_);
    filled_ = target;
    return buffer_.data();
}

} // namespace exporter
