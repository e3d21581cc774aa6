#pragma once
// A file in a private temporary folder, removed with the object.

#include <cstdint>
#include <string>
#include <vector>

class TempFile {
public:
    // Writes bytes to a new file called name in a fresh temporary folder.
    TempFile(const std::string& name, const std::vector<uint8_t>& bytes);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    // The path as the engine's wide-character loaders take it.
    std::wstring widePath() const;
    // Replaces the file's contents.
    void write(const std::vector<uint8_t>& bytes) const;
    std::vector<uint8_t> read() const;

private:
    std::string folder_;
    std::string path_;
};
