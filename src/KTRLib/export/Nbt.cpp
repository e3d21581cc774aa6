/*
 * Writes big-endian NBT primitives to an ostream; strings and tag names are built on the short
 * writer.
 */
#include "export/Nbt.h"

#include <cstdint>
#include <cstring>

void nbt_write_byte(std::ostream& out, signed char value) { out.put(static_cast<char>(value)); }

void nbt_write_short(std::ostream& out, short value) {
    // Going through uint16_t makes the shifts work on the bit pattern: -2 becomes 0xFFFE and is
    // written FF FE.
    const auto v = static_cast<uint16_t>(value);
    const char bytes[2] = {char(v >> 8), char(v & 0xFF)};
    out.write(bytes, 2);
}

void nbt_write_int(std::ostream& out, int value) {
    const auto v = static_cast<uint32_t>(value);
    // The most significant byte comes first, so 258 is written 00 00 01 02.
    const char bytes[4] = {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
    out.write(bytes, 4);
}

void nbt_start_byte_array(std::ostream& out, int count) { nbt_write_int(out, count); }

void nbt_write_string(std::ostream& out, const char* text) {
    const size_t length = std::strlen(text);
    nbt_write_short(out, static_cast<short>(length));
    out.write(text, std::streamsize(length));
}

void nbt_start_named_tag(std::ostream& out, signed char type, const char* name) {
    nbt_write_byte(out, type);
    nbt_write_string(out, name);
}
