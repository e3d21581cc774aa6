/*
 * Spawns this executable again through posix_spawn with a gtest filter for one test. The child
 * gets the parent's environment plus the extra settings, and a pipe whose write-end number travels
 * in an environment variable. The parent keeps the read end, and the destructor kills and reaps a
 * child still running.
 */
#include "ChildProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace {
constexpr const char* PIPE_VARIABLE = "FERROX_CHILD_PIPE";
}

ChildProgram::ChildProgram(const std::string& test, const std::vector<std::string>& settings,
                           const std::string& output) {
    int ends[2];
    if (::pipe(ends) != 0) return;
    std::vector<std::string> own = settings;
    // The write end is passed by number, so it stays open across the spawn, while the child closes
    // the read end.
    own.push_back(std::string(PIPE_VARIABLE) + "=" + std::to_string(ends[1]));
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    for (auto& s : own) env.push_back(s.data());
    env.push_back(nullptr);
    std::string filter = "--gtest_filter=" + test;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_addopen(&actions, 1, output.empty() ? "/dev/null" : output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed spawn leaves pid at -1, so started() reports false and kill and wait do nothing.
    if (posix_spawn(&pid, exe, &actions, nullptr, argv, env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // With the parent's write end closed, readByte sees end of file once the child's end closes.
    fromChild = ends[0];
}

ChildProgram::~ChildProgram() {
    if (pid > 0 && !ended) {
        ::kill(pid, SIGKILL);
        wait();
    }
    if (fromChild != -1) ::close(fromChild);
}

bool ChildProgram::readByte(char& byte) {
    ssize_t n;
    do n = ::read(fromChild, &byte, 1);
    while (n < 0 && errno == EINTR);
    return n == 1;
}

void ChildProgram::kill(int signal) {
    if (pid > 0 && !ended) ::kill(pid, signal);
}

int ChildProgram::wait() {
    int status = 0;
    if (pid <= 0 || ended) return status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ended = true;
    return status;
}

int ChildProgram::pipeToParent() {
    const char* value = std::getenv(PIPE_VARIABLE);
    return value == nullptr ? -1 : std::atoi(value);
}
