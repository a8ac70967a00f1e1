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
            int error = errno;
            ::close(fd_);
            fail(error, "cannot make the spool file");
        }
    }
    if (fd_ < 0) {
        fail(errno, "cannot make the spool file");
    }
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
    uint64_t size = written_ + buffer_.size();
    if (buffer_.size() >= WRITE_SIZE) {
        write_out();
    }
    return size;
}

size_t spool::read(uint64_t begin, uint64_t end, std::string& out, size_t limit) {
    if (!buffer_.empty()) {
        write_out();
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(end - begin, limit));
    size_t start = out.size();
    out.resize(start + want);
    size_t got = 0;
    while (got < want) {
        ssize_t done =
            pread(fd_, out.data() + start + got, want - got, static_cast<off_t>(begin + got));
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            out.resize(start);
            fail(done < 0 ? errno : EIO, "cannot read the spool file");
        }
        got += static_cast<size_t>(done);
    }
    return want;
}

} // namespace exporter
