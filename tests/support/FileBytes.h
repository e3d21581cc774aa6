#pragma once
// A whole file's bytes, read or written by path.

#include <cstdint>
#include <string>
#include <vector>

class FileBytes {
public:
    // Empty when the file cannot be read.
    static std::vector<uint8_t> read(const std::string& path);
    // Creates or empties the file first.
    static void write(const std::string& path, const std::vector<uint8_t>& bytes);
};
