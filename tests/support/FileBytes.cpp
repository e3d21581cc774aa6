/*
 * Reads a whole file into bytes through a binary stream, giving an empty vector when it cannot be
 * opened, and writes bytes back in binary after truncating.
 */
#include "FileBytes.h"

#include <fstream>
#include <iterator>

std::vector<uint8_t> FileBytes::read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void FileBytes::write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
