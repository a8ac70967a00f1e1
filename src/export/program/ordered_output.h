// Puts the output of packets that are read at the same time out in input order. The job of the
// packet at the head of the order hands its chunks straight to the sink; any other job keeps its
// chunk, of a bounded size, and when that is full waits for its turn. Jobs start only within a
// window of packets past the head, so memory stays flat whatever the number and size of packets.
#pragma once

#include "../formats/format.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace exporter {

// Chunk: what a job collects of one packet; it needs clear().
template <class Chunk> class ordered_output {
  public:
    // Receives the packets' chunks and ends, one caller at a time, in input order.
    class sink {
      public:
        virtual ~sink() = default;
        // Takes one chunk of packet `index`. Returns false when the output failed: nothing more
        // is handed on.
        virtual bool write(size_t index, Chunk& chunk) = 0;
        // Packet `index` has ended; every chunk of it has been written.
        virtual void end(size_t index, const packet_end& how) = 0;
    };

    // `count` packets, at most `window` of them (at least 1) started and not yet put out.
    ordered_output(size_t count, size_t window, sink& out)
        : count_(count), window_(window == 0 ? 1 : window), sink_(out) {}

    // The next packet for a job, in input order, once it is within the window; nullopt when
    // every packet has been taken or the output failed.
    std::optional<size_t> claim() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || next_ < head_ + window_; });
        if (failed_ || next_ >= count_) {
            return std::nullopt;
        }
        return next_++;
    }

    // Hands packet `index`'s full chunk on, waiting until the packet is at the head; `chunk`
    // is left empty. Returns false when the output failed (the job should stop).
    bool put(size_t index, Chunk& chunk) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return failed_ || head_ == index; });
            if (failed_) {
                return false;
            }
        }
        // Only the job of the head packet writes, and the head moves on only when that job
        // finishes, so the sink is never entered twice at once.
        return hand_on(index, chunk);
    }

    // Packet `index` is done: `rest` is what it has not handed on yet. Never waits for other
    // packets; a packet behind the head is parked until its turn.
    void finish(size_t index, Chunk rest, packet_end how) {
        std::unique_lock lock(mutex_);
        if (failed_) {
            return;
        }
        if (index != head_) {
            parked_.emplace(index, parked{std::move(rest), std::move(how)});
            return;
        }
        for (;;) {
            lock.unlock();
            bool written = hand_on(index, rest);
            if (written) {
                sink_.end(index, how);
            }
            lock.lock();
            if (!written) {
                return;
            }
            head_ = index + 1;
            changed_.notify_all();
            auto waiting = parked_.find(head_);
            if (waiting == parked_.end()) {
                return;
            }
            index = head_;
            rest = std::move(waiting->second.rest);
            how = std::move(waiting->second.how);
            parked_.erase(waiting);
        }
    }

    // True once the sink refused a chunk.
    bool failed() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }

  private:
    struct parked {
        Chunk rest;
        packet_end how;
    };

    bool hand_on(size_t index, Chunk& chunk) {
        bool written = sink_.write(index, chunk);
        chunk.clear();
        if (!written) {
            std::lock_guard lock(mutex_);
            failed_ = true;
            parked_.clear();
            changed_.notify_all();
        }
        return written;
    }

    const size_t count_;
    const size_t window_;
    sink& sink_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0; // the next packet to claim
    size_t head_ = 0; // the packet whose bytes go out next
    bool failed_ = false;
    std::map<size_t, parked> parked_;
};

} // namespace exporter
