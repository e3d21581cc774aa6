#pragma once
// Buffered text output of the mesh writers: numbers in the classic locale,
// written in large blocks to a stream.
//
// A double is written as a standard stream writes it by default (general
// form, 6 significant digits, no trailing zeros: 0.5, 1e-05) whenever that
// text reads back as the same double; otherwise as the shortest text that
// does. Six digits alone would move georeferenced corners (654321.2 prints
// as 654321) onto each other and make facets degenerate.
//
// One writer is used by one thread.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class TextWriter {
public:
    explicit TextWriter(std::ostream& out);
    // Writes what is still buffered.
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    TextWriter& text(const char* bytes, size_t size);
    TextWriter& text(const std::string& s) { return text(s.data(), s.size()); }
    template <size_t N>
    TextWriter& literal(const char (&s)[N]) {
        return text(s, N - 1);
    }
    TextWriter& number(double value);
    TextWriter& integer(long long value);
    void flush();

    // The text number writes for value, at out (32 bytes are enough);
    // returns the end.
    static char* format(char* out, double value);
    static std::string format(double value);

private:
    void reserve(size_t size) {
        if (buffer.size() - used < size) flush();
    }
    // Recently formatted values: a cube's corners repeat a handful of
    // coordinates, so most numbers are copied rather than formatted again.
    struct Cached {
        uint64_t bits = 0;
        uint8_t length = 0;  // 0: empty
        char text[31];
    };

    std::ostream& out;
    std::vector<char> buffer;
    size_t used = 0;
    Cached cache[64];
};
