#pragma once
// Where a cloud's bytes come from: a local mapping, an HTTP(S) server or the
// cloud service. One instance per open cloud, shared (shared_ptr made for the
// implementing type) by the PointCloud, its KTR and every node.
//
// Threads: openFile and readHeader run while no other thread uses the object
// (before the loader shares it; a local file's openFile runs with no engine
// lock held, since it may wait for other programs' locks). closeFile may
// run while a selection or edit call that gathered the cloud still holds
// the object (see FileMemoryMap). readData is
// called from many load jobs at once and must need no lock. saveData is
// called for distinct byte ranges (one node each) from editing jobs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class KTRHeader;

class PointCloudFile {
public:
    // Virtual so that a holder of a base pointer can never destroy only half
    // of an implementation.
    virtual ~PointCloudFile() = default;

    // True when nothing may be written back.
    virtual bool isReadOnly() = 0;
    // Opens the source; a local file is opened writable only when asked.
    virtual void openFile(const std::wstring& path, bool writable, long long size) = 0;
    virtual void closeFile() = 0;
    // Follows the cloud's enabled flag.
    virtual void setEnabled(bool enabled) = 0;
    // Places size bytes starting at byteLocation at destination; false when
    // the range is not all there (nothing is then guaranteed about
    // destination). nodeIndex matters only to sources that address by node.
    virtual bool readData(char* destination, long long nodeIndex, long long byteLocation, int size) = 0;
    // Writes size bytes at byteLocation; writes nothing on a read-only source
    // or for a range outside the file.
    virtual void saveData(const char* source, long long byteLocation, int size) = 0;
    // One range of a change; old, when given, holds the size bytes the
    // range holds now (read by the caller to make the change), so that they
    // need not be read again.
    //
    // atCallEnd marks a unit that is one node record alone, of a node that
    // changes nothing else in the call: the source may hold it and write it
    // when the call ends its edit, journalled and written together with the
    // call's other such records (they lie side by side in the node table),
    // still before the edit ends and still as a unit no kill can split.
    struct Write {
        long long byteLocation;
        const char* source;
        int size;
        const char* old = nullptr;
        bool atCallEnd = false;
    };
    // Bytes of the file: where they start and how many.
    struct Span {
        uint64_t offset;
        uint64_t length;
    };
    // Called by an edit call before its first change, with every byte range
    // of point data it may change (the header and node table go without
    // saying): the journal of the call then proves all of them, not only
    // those its changes reached. A source that never writes drops it.
    virtual void beginEdit(const Span* scope, int count) {
        (void)scope;
        (void)count;
    }
    // Writes one node's change (its point data, then its record) as one
    // unit: a kill or a failure at any moment leaves the file holding either
    // all the old bytes of the unit or all the new ones. False when nothing
    // was written: a read-only or streamed source, a range outside the file,
    // a failed write (then printed, and the old bytes stay), a range that a
    // reader elsewhere holds for longer than a few seconds (printed: the
    // file is busy), or an earlier failure in the same edit call. Each of
    // these but the first two stops the rest of the edit.
    virtual bool saveChange(const Write* writes, int count) {
        (void)writes;
        (void)count;
        return false;
    }
    // Ends an edit call and lets later calls write again after a failure.
    // Called by the call that made the edit, on the thread that runs it
    // (EditCall), after its last write: no other call ends it.
    // False when the call stopped part way: what it had written is then put
    // back (printed), or, when that too fails, left for the next opening to
    // undo. Either way it then runs every action the call's writers left
    // with atEditEnd, once, after the file's locks are let go.
    virtual bool finishEdit() { return true; }
    // Called by a writer once a change of its own is in the file: end runs
    // when the edit call that wrote it ends, told whether the call finished
    // (false: the change was put back, and the writer gives its memory back
    // the state it had before the call). A source that never writes drops it.
    virtual void atEditEnd(std::function<void(bool finished)> end) { (void)end; }
    // True when another opening, in this program or another, may change the
    // bytes while this one reads them: its nodes read their records again
    // with their data (a local file opened read-only).
    virtual bool sharedWithWriters() { return false; }
    // Holds off every writer of the ranges (given in rising order), in this
    // process or another, for as long as the returned handle lives, so that
    // the holder reads a node's record and data as one state of the file;
    // null when nothing can write.
    virtual std::shared_ptr<void> holdContent(const Span* ranges, int count) {
        (void)ranges;
        (void)count;
        return nullptr;
    }
    // Fills the header and loads the tree-structure buffer. When the buffer
    // is loaded (getTreeStructure non-null) it holds at least the bytes the
    // header names: 124 + node count x record length for a point file, node
    // count x 3 for a streamed one, the reserved length for a voxel model.
    virtual void readHeader(KTRHeader* header) = 0;
    // True when the tree buffer and point data use the streamed layouts.
    virtual bool isNetwork() = 0;
    // The buffer readHeader loaded; null when it could not be loaded whole.
    virtual char* getTreeStructure() = 0;
    // The whole file's size when the source knows it (a local mapping, a
    // server that reported it), else 0; the node table check holds every
    // node's data range against it.
    virtual uint64_t getSourceSize() { return 0; }
};
