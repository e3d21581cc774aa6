/*
 * Creates a folder of its own with mkdtemp under TMPDIR, or under /tmp when TMPDIR is unset or
 * empty, and keeps one named file in it. The destructor removes the file first and then the
 * folder, since rmdir only removes an empty folder.
 */
#include "support/TempFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

TempFile::TempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ktrtest.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    folder_ = pattern;
    path_ = folder_ + "/" + name;
    write(bytes);
}

TempFile::~TempFile() {
    chmod(path_.c_str(), 0644);
    std::remove(path_.c_str());
    rmdir(folder_.c_str());
}

std::wstring TempFile::widePath() const {
    // Temporary paths are plain ASCII.
    return std::wstring(path_.begin(), path_.end());
}

void TempFile::write(const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Checking the stream's state after the write catches both a failed open and a short write.
    if (!out) throw std::runtime_error("cannot write " + path_);
}

std::vector<uint8_t> TempFile::read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
