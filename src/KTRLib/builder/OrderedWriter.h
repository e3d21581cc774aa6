#pragma once
// Writes buffers to a file descriptor in the order they are handed over, on
// a thread of its own, so that the caller can fill the next buffer while
// the last one is copied to the file. Lives for one batch of writes.
//
// Threads and locks: post and finish run on the owner's thread, the writes
// on the writer thread; `mutex` guards the queue, the counts and the
// failure flag. A posted buffer belongs to the writer until completed()
// has passed its number: the owner must not touch it before.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

class OrderedWriter {
public:
    // Throws std::system_error when no thread can be started.
    explicit OrderedWriter(int fd);
    ~OrderedWriter();  // finishes first
    OrderedWriter(const OrderedWriter&) = delete;
    OrderedWriter& operator=(const OrderedWriter&) = delete;

    // Queues a write; false once a write has failed (nothing more is written).
    bool post(const char* data, size_t bytes);
    // Blocks until at most `pending` posted writes are not yet done; false
    // once a write has failed.
    bool waitUntilPending(size_t pending);
    // Waits for every posted write and stops the thread; false when a write
    // failed.
    bool finish();

private:
    void run();

    const int fd;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<const char*, size_t>> queue;  // guarded by mutex
    size_t posted = 0, done = 0;                        // guarded by mutex
    bool failed = false, stopping = false;              // guarded by mutex
    std::thread thread;                                 // started last
};
