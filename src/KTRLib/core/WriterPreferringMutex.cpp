/*
 * Wraps one writer-preferring pthread read-write lock; locking and construction throw
 * std::system_error on a nonzero result, while unlocking and destruction ignore the result.
 */
#include "core/WriterPreferringMutex.h"

#include <system_error>

namespace {
// pthread calls return the error number itself, not -1 with errno set.
void check(int result) {
    if (result != 0) throw std::system_error(result, std::generic_category());
}
}  // namespace

WriterPreferringMutex::WriterPreferringMutex() {
    pthread_rwlockattr_t attributes;
    check(pthread_rwlockattr_init(&attributes));
    // Writer preference holds in glibc only for the non-recursive kind.
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    // The attributes are destroyed before the result is checked, so a failed init still releases
    // them.
    const int result = pthread_rwlock_init(&rwlock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
    check(result);
}

WriterPreferringMutex::~WriterPreferringMutex() { pthread_rwlock_destroy(&rwlock); }

void WriterPreferringMutex::lock() { check(pthread_rwlock_wrlock(&rwlock)); }

void WriterPreferringMutex::unlock() { pthread_rwlock_unlock(&rwlock); }

void WriterPreferringMutex::lock_shared() { check(pthread_rwlock_rdlock(&rwlock)); }

void WriterPreferringMutex::unlock_shared() { pthread_rwlock_unlock(&rwlock); }
