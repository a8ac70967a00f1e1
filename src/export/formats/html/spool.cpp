/*
 * Gathers bytes in buffer_, writes them in large pieces to the end of a file that has no name, and
 * reads ranges back through window_. written_ counts the bytes in the file and the buffer holds
 * those that follow, so an offset taken from appended() keeps its meaning after a flush. Appending
 * never changes bytes already in the file, so the window stays valid while the spool grows.
 */
#include "spool.h"

#include "../decimal.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace exporter {

namespace {

constexpr size_t WRITE_SIZE = size_t{1} << 20;
constexpr int NAMED_TRIES = 100;
constexpr uint64_t READ_AHEAD = uint64_t{1} << 20;

[[noreturn]] void fail(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

} // namespace

spool::spool(int directory_fd) {
    fd_ = openat(directory_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // File systems without O_TMPFILE: a name of our own, gone before anything is written.
    for (int n = 0;
         fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EEXIST) && n < NAMED_TRIES;
         ++n) {
        std::string name = ".html-spool-";
        append_decimal(name, static_cast<int64_t>(getpid()));
        name += '-';
        append_decimal(name, int64_t{n});
        fd_ = openat(directory_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0600);
        if (fd_ >= 0 && unlinkat(directory_fd, name.c_str(), 0) != 0) {
            // close() may change errno, so the reason unlinkat failed is taken first.
            int error = errno;
            ::close(fd_);
            fail(error, "cannot make the spool file");
        }
    }
    if (fd_ < 0) {
        fail(errno, "cannot make the spool file");
    }
    // The extra quarter lets the message that crosses 1 MiB run up to 256 KiB past it before the
    // buffer must grow.
    buffer_.reserve(WRITE_SIZE + WRITE_SIZE / 4);
}

spool::~spool() {
    ::close(fd_);
}

void spool::write_out() {
    const char* at = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
        ssize_t done = pwrite(fd_, at, left, static_cast<off_t>(written_));
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, "cannot write the spool file");
        }
        at += done;
        left -= static_cast<size_t>(done);
        written_ += static_cast<uint64_t>(done);
    }
    buffer_.clear();
}

uint64_t spool::appended() {
    // Taken before the flush, which moves bytes from buffer_ to written_ and so leaves the sum
    // unchanged.
    uint64_t size = written_ + buffer_.size();
    if (buffer_.size() >= WRITE_SIZE) {
        write_out();
    }
    return size;
}

std::string_view spool::read(uint64_t begin, uint64_t end) {
    if (!buffer_.empty()) {
        write_out();
    }
    if (end < begin || end > written_) {
        fail(EINVAL, "cannot read the spool file");
    }
    bool sequential = begin == last_end_;
    last_end_ = end;
    if (begin >= window_at_ && end <= window_at_ + window_.size()) {
        return std::string_view(window_).substr(begin - window_at_, end - begin);
    }
    uint64_t want = end - begin;
    // Reading [0, 3000) and then [3000, 7000) of a large spool fills 1 MiB once and serves the
    // second range from it. The cap at written_ - begin keeps the fill inside the file.
    if (sequential) {
        want = std::min(std::max<uint64_t>(want, READ_AHEAD), written_ - begin);
    }
    window_.resize(static_cast<size_t>(want));
    window_at_ = begin;
    size_t got = 0;
    while (got < window_.size()) {
        ssize_t done =
            pread(fd_, window_.data() + got, window_.size() - got, static_cast<off_t>(begin + got));
        if (done < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 means the file ended too soon, reported as EIO. The window is emptied so
        // that no later read matches half-filled bytes.
        if (done <= 0) {
            window_.clear();
            fail(done < 0 ? errno : EIO, "cannot read the spool file");
        }
        got += static_cast<size_t>(done);
    }
    return std::string_view(window_).substr(0, static_cast<size_t>(end - begin));
}

} // namespace exporter
