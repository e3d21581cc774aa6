/*
 * One writer thread takes the queued buffers front first and writes each whole to the descriptor,
 * while post, waitUntilPending and finish queue work and wait on the gap between the posted and
 * done counts, all under one mutex.
 */
#include "builder/OrderedWriter.h"

#include "core/FileTransfer.h"

// The thread is declared last, so it starts only after the mutex, queue and counts exist.
OrderedWriter::OrderedWriter(int fd) : fd(fd), thread([this] { run(); }) {}

OrderedWriter::~OrderedWriter() { finish(); }

bool OrderedWriter::post(const char* data, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    if (failed) return false;
    queue.emplace_back(data, bytes);
    ++posted;
    changed.notify_all();
    return true;
}

bool OrderedWriter::waitUntilPending(size_t pending) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return failed || posted - done <= pending; });
    return !failed;
}

bool OrderedWriter::finish() {
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return failed || posted == done; });
        stopping = true;
        changed.notify_all();
    }
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> lock(mutex);
    return !failed;
}

void OrderedWriter::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return stopping || !queue.empty(); });
        if (queue.empty()) return;  // stopping, nothing left
        const auto [data, bytes] = queue.front();
        // The buffer stays at the front while the lock is released, so post can queue during the
        // write and the buffer still counts as pending.
        lock.unlock();
        const bool ok = FileTransfer::writeAll(fd, data, bytes);
        lock.lock();
        queue.pop_front();
        ++done;
        if (!ok) {
            // Nothing after a failed write may reach the file: the owner
            // cuts it back to what it had before the batch.
            failed = true;
            // The dropped buffers count as done, so waiters wake and finish's posted == done
            // holds.
            done += queue.size();
            queue.clear();
        }
        changed.notify_all();
    }
}
