#pragma once
// The one way the engine prints a line for the user. Messages the user reads
// go to standard output, failures to standard error; each call writes one
// whole line (a newline is added) and flushes, so that lines from several
// threads never interleave within a line and a host that captures the output
// sees each line as soon as it is printed.

#include <exception>
#include <string>

void printMessage(const std::string& line);
void printError(const std::string& line);

// The reason an exception gives (its what()), or "unknown error".
std::string failureReason(const std::exception_ptr& failure = std::current_exception());

// "<what> failed: <reason>" on standard error, the reason taken from the
// exception in flight (call only inside a catch block).
void printFailure(const std::string& what, const std::exception_ptr& failure = std::current_exception());
