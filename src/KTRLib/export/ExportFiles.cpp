/*
 * Holds every file of one export until all are written, then publishes them together. open and
 * write create them, and noteFailure and fail keep only the first reason. finish closes each file,
 * publishes them in order and, when one publish fails, takes back the earlier ones in reverse.
 * aftermath then reports whatever takeBack could not restore.
 */
#include "export/ExportFiles.h"

#include "export/OutputFile.h"

ExportFiles::ExportFiles() = default;

// Each file not published is removed with it.
ExportFiles::~ExportFiles() = default;

void ExportFiles::noteFailure(const OutputFile& file) {
    // Only the first failure is kept, so failure() names the earliest file that went wrong.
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
    // Every file is closed even after one fails, so each close is tried and its own failure noted
    // before anything is published.
    for (auto& file : files)
        if (!file->close()) noteFailure(*file);
    if (!firstFailure.empty()) return false;
    // Only once every file is whole does any replace what was there; and
    // none stays unless all do.
    for (size_t i = 0; i < files.size(); ++i) {
        if (!files[i]->publish()) {
            noteFailure(*files[i]);
            if (!files[i]->pathAsItWas()) noteNotTakenBack(*files[i]);
            takeBack(i);
            return false;
        }
    }
    // settle runs only once every publish has succeeded; until then the files kept aside remain
    // available to takeBack.
    for (auto& file : files) file->settle();
    return true;
}

void ExportFiles::takeBack(size_t failed) {
    // This walks from failed-1 down to 0, so the newest replacement is undone first; with failed
    // equal to 0 the loop does not run at all.
    for (size_t i = failed; i-- > 0;)
        if (!files[i]->unpublish()) noteNotTakenBack(*files[i]);
}

void ExportFiles::noteNotTakenBack(const OutputFile& file) {
    if (!notTakenBack.empty()) notTakenBack += "; ";
    notTakenBack += file.whatIsLeft();
}

std::string ExportFiles::aftermath() const {
    if (notTakenBack.empty()) return "its files were removed and the files at its paths are as they were";
    return "its other files were removed and the files at their paths are as they were, but " + notTakenBack;
}
