#pragma once
// A reader/writer lock that lets a waiting writer in before any reader that
// comes after it. std::shared_mutex makes no such promise (glibc's prefers
// readers), so a steady stream of shared holders can keep a writer out for
// as long as the stream lasts.
//
// Meets SharedMutex's lock/unlock/lock_shared/unlock_shared, so it works with
// std::unique_lock, std::shared_lock and std::condition_variable_any. Not
// recursive: a thread that holds it shared must not take it again.

#include <pthread.h>

class WriterPreferringMutex {
public:
    WriterPreferringMutex();
    ~WriterPreferringMutex();
    WriterPreferringMutex(const WriterPreferringMutex&) = delete;
    WriterPreferringMutex& operator=(const WriterPreferringMutex&) = delete;

    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

private:
    pthread_rwlock_t rwlock;
};
