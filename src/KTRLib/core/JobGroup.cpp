#include "core/JobGroup.h"

#include <memory>
#include <new>
#include <stdexcept>

#include "core/ThreadPool.h"

// Shared by every copy of one queued job: its destructor runs when the pool
// has let go of the job, run or dropped.
struct JobGroup::Token {
    JobGroup* group;
    bool ran = false;
    ~Token() { group->jobDone(ran); }
};

void JobGroup::queue(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++out;
    }
    auto token = std::make_shared<Token>();
    token->group = this;
    pool.AddJob([this, token, job = std::move(job)] {
        try {
            job();
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        } catch (...) {
        }
        token->ran = true;
    });
}

void JobGroup::jobDone(bool ran) {
    if (!ran) dropped = true;
    std::lock_guard<std::mutex> lock(mutex);
    if (--out == 0) done.notify_all();
}

void JobGroup::wait() {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return out == 0; });
}

void JobGroup::throwIfIncomplete() const {
    if (outOfMemory) throw std::bad_alloc();
    if (dropped) throw std::runtime_error("a job was dropped by its pool");
}
