/*
 * Collects text and numbers in a 1 MiB buffer and writes them to the stream in whole blocks when
 * the buffer fills, on flush, or on destruction.
 */
#include "export/TextWriter.h"

#include <charconv>
#include <cstring>

namespace {
constexpr size_t BUFFER_SIZE = 1 << 20;
}

TextWriter::TextWriter(std::ostream& out) : out(out), buffer(BUFFER_SIZE) {}

TextWriter::~TextWriter() { flush(); }

void TextWriter::flush() {
    if (used > 0) out.write(buffer.data(), std::streamsize(used));
    used = 0;
}

TextWriter& TextWriter::text(const char* bytes, size_t size) {
    // Text bigger than the buffer goes straight to the stream after what is already buffered, so
    // the order is kept.
    if (size > buffer.size()) {
        flush();
        out.write(bytes, std::streamsize(size));
        return *this;
    }
    reserve(size);
    std::memcpy(buffer.data() + used, bytes, size);
    used += size;
    return *this;
}

char* TextWriter::format(char* out, double value) {
    // For example, 1234567.0 prints as 1.23457e+06, which reads back as 1234570, so the shortest
    // round-trip text 1234567 is used instead.
    char* end = std::to_chars(out, out + 32, value, std::chars_format::general, 6).ptr;
    double back = 0.0;
    std::from_chars(out, end, back);
    if (back == value) return end;
    return std::to_chars(out, out + 32, value).ptr;
}

std::string TextWriter::format(double value) {
    char text[32];
    return std::string(text, format(text, value));
}

TextWriter& TextWriter::number(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // A hash of the bits picks one of 64 slots, and a new value overwrites whatever shared its
    // slot; texts longer than 31 bytes are never cached.
    Cached& slot = cache[(bits ^ (bits >> 29) ^ (bits >> 47)) & 63];
    reserve(32);
    char* at = buffer.data() + used;
    if (slot.length != 0 && slot.bits == bits) {
        std::memcpy(at, slot.text, slot.length);
        used += slot.length;
        return *this;
    }
    const size_t length = size_t(format(at, value) - at);
    used += length;
    if (length <= sizeof slot.text) {
        slot.bits = bits;
        slot.length = uint8_t(length);
        std::memcpy(slot.text, at, length);
    }
    return *this;
}

TextWriter& TextWriter::integer(long long value) {
    reserve(24);
    char* at = buffer.data() + used;
    used += size_t(std::to_chars(at, at + 24, value).ptr - at);
    return *this;
}
