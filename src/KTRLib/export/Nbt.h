#pragma once
// Writing uncompressed NBT: every multi-byte number big-endian, a name or
// string as its 16-bit byte length followed by its bytes, no terminator.

#include <ostream>

void nbt_write_byte(std::ostream& out, signed char value);
void nbt_write_short(std::ostream& out, short value);
void nbt_write_int(std::ostream& out, int value);
// A byte array's element count; the bytes follow.
void nbt_start_byte_array(std::ostream& out, int count);
void nbt_write_string(std::ostream& out, const char* text);
// The tag's type byte, then its name.
void nbt_start_named_tag(std::ostream& out, signed char type, const char* name);
