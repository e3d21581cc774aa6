#pragma once
// The command line of a benchmark or tool. Every argument must be one the
// program knows, and every number a whole number in its range: anything
// else prints the program's usage line on standard error and ends it with
// exit code 2, so that a typo (or --help) never runs a job of 0 points.
// -h and --help print the usage on standard output and exit 0.
#include <string>
#include <vector>

class ProgramArguments {
public:
    // usage: what follows the program's name, as "[points] [runs]".
    ProgramArguments(int argc, char** argv, std::string usage);

    size_t count() const { return arguments.size(); }
    const std::string& at(size_t i) const { return arguments.at(i); }
    // Refuses the command line when it holds more than n arguments.
    void atMost(size_t n) const;

    // Argument i as a number in [least, most]; fallback when there are
    // fewer arguments.
    long long integer(size_t i, long long fallback, long long least, long long most) const;
    double real(size_t i, double fallback, double least, double most) const;
    // Argument i, which must be one of allowed; fallback when absent.
    std::string choice(size_t i, const std::string& fallback, const std::vector<std::string>& allowed) const;

    // A text (an option's value) as a number in [least, most].
    long long parseInteger(const std::string& text, long long least, long long most) const;
    double parseReal(const std::string& text, double least, double most) const;

    [[noreturn]] void refuse(const std::string& why) const;

private:
    std::string program;
    std::string usage;
    std::vector<std::string> arguments;
};
