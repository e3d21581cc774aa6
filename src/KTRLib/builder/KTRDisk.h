#pragma once
// The build store of the file builders: the output file, written at an
// atomic output position and finally at offset 0 (the header), and, beside
// it, the scratch file where the leaves of the point builder keep their
// points in fixed-size blocks while points still arrive.
//
// The output is written under a sibling name (the output path followed by
// PARTIAL_SUFFIX) and renamed over the output path only when the store
// closes on a finished file: until then a file the user already has at the
// output path is left as it was, and a cancelled or failed build removes
// only its own files. A sibling left behind by a killed process has no
// ".ktr" name and, until the very end, no header, so no reader takes it for
// a model; the next build to the same path replaces it.
//
// The store is process-wide (one build at a time): every KTRDisk object
// shares the one Store, a global built when the library loads. Both files
// grow as needed, so neither an announced point count that was too small
// nor a sparse cloud with many part-filled leaves can make the build write
// outside a mapping.
//
// Lock order: the engine lock (mutex_) is taken shared, and only for a
// moment, while the store opens: an open cloud's file is never emptied.
//
// Threads: getNextBlock and releaseBlock change the block map and must be
// called with TreeBuilder::disk_mutex held. writeBlock/readBlock touch only
// the caller's own block (the leaf's mutex is held). writeCompressedData
// claims its range with one atomic step, so concurrent appends never
// overlap. Construction, cleanup, seekPosition and writeHeader run while no
// other thread uses the store.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "builder/GrowableFileMap.h"

class KTRHeader;

class KTRDisk {
public:
    static constexpr int64_t MAX_BLOCKS = 1000000000;

    // The process-wide state behind every KTRDisk.
    static constexpr const wchar_t* PARTIAL_SUFFIX = L".partial";
    static constexpr const wchar_t* SCRATCH_SUFFIX = L".scratch";

    struct Store {
        std::unique_ptr<std::wstring> outputFilePath;  // the user's path; written under its partial name
        std::unique_ptr<std::wstring> scratchFilePath;  // the store is open while it exists
        GrowableFileMap outputFile;
        GrowableFileMap scratchFile;
        std::vector<uint64_t> blockVectors;  // bit b set = block b is taken; grows on demand
        size_t firstFreeWord = 0;            // no free block lies in an earlier word
        std::atomic<int64_t> filePosition{0};
        int64_t finalFileSize = 0;
        std::atomic<bool> writeFailed{false};  // an append or block could not be placed
        std::mutex failureMutex;               // guards failure
        std::string failure;                   // the system's reason of the first failed write
        const KTRDisk* owner = nullptr;        // the store object that opened the files last
        bool lastCloseFailed = false;          // the last close could not settle a finished file
    };
    static Store store;

    // Opens the store. It is not open (isOpen false, the reason printed)
    // when a file cannot be created, when an existing file at the output
    // path is no regular file or cannot be written, or when any of the
    // paths names a file that an open cloud reads; an existing file at the
    // output path is never touched before the close. Disk space is taken
    // as the files are written, not up front.
    KTRDisk(const std::wstring& outputPath, long long size, int blockSize);
    virtual ~KTRDisk();
    KTRDisk(const KTRDisk&) = delete;
    KTRDisk& operator=(const KTRDisk&) = delete;

    // Closes the store: deletes the scratch file; a finished file (a header
    // was written and every byte placed) is cut to the length recorded by
    // writeHeader and renamed over the output path, anything else is
    // deleted, leaving the output path as it was.
    void cleanup();
    // Whether the last close failed to settle a finished file at the
    // output path (the reason was printed); false after any other close.
    static bool lastCloseFailed();
    // The name the output is written under until it is finished.
    static std::wstring partialPath(const std::wstring& outputPath);
    bool isOpen() const;
    // True when an append or a block could not be placed (the disk is full
    // or the files cannot grow): the build's output would be incomplete.
    bool hasFailed() const;
    // Records that data the build had already accepted could not be kept.
    void markFailed();
    // Why the store failed, as the system said it ("No space left on
    // device"); empty while it has not, or when no reason is known.
    static std::string failureReason();

    int getNextBlock();
    void releaseBlock(int block);
    bool readBlock(char* dst, int block, int length);
    bool writeBlock(const char* src, int block, int offset, int length);
    // Appends length bytes at the output position; -1 when they could not
    // be written.
    long long writeCompressedData(const char* src, int length);
    void seekPosition(long long position);
    long long getFilePosition() const;
    void writeHeader(KTRHeader* header);
    std::wstring getOutputPath() const;
    int getBlockSize() const { return blockSize; }

private:
    // Opens both files (Store's) and empties them; the reason when it
    // cannot, with every file left as it was.
    static std::string openFiles(const std::wstring& outputPath, long long size);
    static void closeFiles();
    // Closes the files of whichever store object opened them.
    static void closeStore();
    // Marks the store failed because a write to file failed (any thread),
    // keeping the first reason.
    static void fail(GrowableFileMap& file);

    int blockSize;
};
