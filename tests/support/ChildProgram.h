#pragma once
// This test program run again as a child process that runs one disabled
// test (DISABLED_...) with settings of its own in its environment, for tests
// that need a second process on the same files. The child's standard output
// goes to a file (or nowhere), and it can send bytes to its parent through a
// pipe whose descriptor it finds with ChildProgram::pipeToParent().

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProgram {
public:
    // test: the full name of the disabled test to run. settings: "NAME=value"
    // lines added to the child's environment. output: the file that takes
    // its standard output; empty for none.
    ChildProgram(const std::string& test, const std::vector<std::string>& settings, const std::string& output = "");
    // Kills the child when it still runs, and waits for it.
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool started() const { return pid > 0; }
    // The next byte the child sent; false once it has closed the pipe (or
    // ended).
    bool readByte(char& byte);
    void kill(int signal);
    // Waits for the child to end; its wait status.
    int wait();

    // In the child: the pipe to the parent, or -1 when not run as a child.
    static int pipeToParent();

private:
    pid_t pid = -1;
    int fromChild = -1;
    bool ended = false;
};
