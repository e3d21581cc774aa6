#pragma once
// The two buffers of one node's edit: its stored bytes as read (what the
// journal keeps) and as changed (what is written). Each thread keeps its
// pair between nodes, so that an edit of hundreds of nodes does not fault
// in fresh pages for every one of them; a pair grown past KEEP bytes is let
// go once its node is done, so no thread holds much after an edit.
//
// Threads: one object at a time per thread uses the thread's pair; an
// object made while another on the same thread is alive gets a pair of its
// own.

#include <cstddef>
#include <vector>

class EditBuffers {
public:
    static constexpr size_t KEEP = size_t(2) << 20;

    EditBuffers();
    ~EditBuffers();
    EditBuffers(const EditBuffers&) = delete;
    EditBuffers& operator=(const EditBuffers&) = delete;

    std::vector<unsigned char>& old() { return pair->old; }
    std::vector<unsigned char>& changed() { return pair->changed; }

private:
    struct Pair {
        std::vector<unsigned char> old;
        std::vector<unsigned char> changed;
        bool inUse = false;
    };
    Pair own;
    Pair* pair;
};
