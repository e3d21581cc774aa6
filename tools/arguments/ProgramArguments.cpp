/*
 * Turns the words after the program's name into checked values, and ends the process instead of
 * returning whenever one is wrong. Each failure goes through refuse, which prints the reason and
 * the usage on standard error and exits with code 2. integer, real and choice return the fallback
 * when the argument is missing, and otherwise validate it with parseInteger, parseReal or an exact
 * match against the allowed names.
 */
#include "ProgramArguments.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

ProgramArguments::ProgramArguments(int argc, char** argv, std::string usage)
    : program(argc > 0 ? argv[0] : "program"), usage(std::move(usage)) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A help flag anywhere on the line exits before any later argument is checked, and is
        // never stored in arguments.
        if (arg == "-h" || arg == "--help") {
            std::printf("usage: %s %s\n", program.c_str(), this->usage.c_str());
            std::exit(0);
        }
        arguments.push_back(arg);
    }
}

void ProgramArguments::refuse(const std::string& why) const {
    std::fprintf(stderr, "%s: %s\nusage: %s %s\n", program.c_str(), why.c_str(), program.c_str(), usage.c_str());
    std::exit(2);
}

void ProgramArguments::atMost(size_t n) const {
    if (arguments.size() > n) refuse("unexpected argument \"" + arguments[n] + "\"");
}

long long ProgramArguments::parseInteger(const std::string& text, long long least, long long most) const {
    char* end = nullptr;
    // strtoll sets errno only on failure, so a stale value would refuse a good number;
    // "99999999999999999999" sets ERANGE and is refused.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // "12x" leaves end on "x" and is refused, as is "", which strtoll would otherwise read as 0.
    if (text.empty() || *end != '\0' || errno != 0) refuse("\"" + text + "\" is not a whole number");
    if (value < least || value > most) {
        refuse(text + " is outside " + std::to_string(least) + " to " + std::to_string(most));
    }
    return value;
}

double ProgramArguments::parseReal(const std::string& text, double least, double most) const {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0) refuse("\"" + text + "\" is not a number");
    // Written negated so that "nan", which strtod accepts, fails both comparisons and is refused.
    if (!(value >= least && value <= most)) {
        refuse(text + " is outside " + std::to_string(least) + " to " + std::to_string(most));
    }
    return value;
}

long long ProgramArguments::integer(size_t i, long long fallback, long long least, long long most) const {
    return i < arguments.size() ? parseInteger(arguments[i], least, most) : fallback;
}

double ProgramArguments::real(size_t i, double fallback, double least, double most) const {
    return i < arguments.size() ? parseReal(arguments[i], least, most) : fallback;
}

std::string ProgramArguments::choice(size_t i, const std::string& fallback,
                                     const std::vector<std::string>& allowed) const {
    if (i >= arguments.size()) return fallback;
    for (const std::string& name : allowed) {
        if (arguments[i] == name) return name;
    }
    refuse("unknown argument \"" + arguments[i] + "\"");
}
