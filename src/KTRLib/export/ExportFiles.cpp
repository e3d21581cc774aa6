#include "export/ExportFiles.h"

#include "export/OutputFile.h"

ExportFiles::ExportFiles() = default;

// Each file not published is removed with it.
ExportFiles::~ExportFiles() = default;

void ExportFiles::noteFailure(const OutputFile& file) {
    if (firstFailure.empty()) firstFailure = file.path() + ": " + file.failure();
}

std::ostream* ExportFiles::open(const std::string& path) {
    auto file = std::make_unique<OutputFile>(path);
    if (!file->isOpen()) {
        // Nothing was created: there is nothing to remove either.
        noteFailure(*file);
        return nullptr;
    }
    files.push_back(std::move(file));
    return &files.back()->stream();
}

bool ExportFiles::write(const std::string& path, const unsigned char* bytes, size_t size) {
    std::ostream* out = open(path);
    if (out == nullptr) return false;
    out->write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
    return true;
}

void ExportFiles::fail(const std::string& reason) {
    if (firstFailure.empty()) firstFailure = reason;
}

bool ExportFiles::finish() {
    for (auto& file : files)
        if (!file->close()) noteFailure(*file);
    if (!firstFailure.empty()) return false;
    // Only once every file is whole does any replace what was there.
    for (auto& file : files)
        if (!file->publish()) noteFailure(*file);
    return firstFailure.empty();
}
