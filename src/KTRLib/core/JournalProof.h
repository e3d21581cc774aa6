#pragma once
// The proof that a journal is the journal of the bytes its file holds, so
// that putting it back restores the file as its edit call found it: the
// size it names; every page of every entry's range holding either its old
// bytes or the new ones; no entry cut by the kill whose new bytes are
// already in the file; and every scope range, with the entries' old bytes
// laid over it, digesting to what it held when the call began. So a
// journal that lost changes (cut inside or after a change, a change
// zeroed, reduced to its head), a backup copied over the file, or another
// kill's journal fails wherever a change it lacks reached the file. Where
// the file lives (device and inode) proves nothing: a restored backup keeps
// them, and a copy made with its journal has others.
//
// Threads: reads the file through its descriptor and the journal through
// its contents, changing neither; its caller keeps every writer of the
// file's journalled bytes out while it runs (the edit lock and a content
// lock on those bytes).

#include <string>

class JournalContents;

class JournalProof {
public:
    // Whether the entries of contents can be put back onto the file of
    // fileDescriptor as it is now; failure says why not.
    static bool proves(int fileDescriptor, const JournalContents& contents, std::string& failure);
};
