#pragma once
// A fresh private temporary folder, removed with everything in it.

#include <string>
#include <vector>

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::wstring widePath() const;
    // The names of the files in it, sorted.
    std::vector<std::string> files() const;
    std::vector<unsigned char> read(const std::string& name) const;

private:
    std::string path_;
};
