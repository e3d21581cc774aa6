/*
 * Each object gets the thread's kept pair, or a private pair while the kept one is in use.
 */
#include "tree/EditBuffers.h"

EditBuffers::EditBuffers() {
    static thread_local Pair kept;
    pair = kept.inUse ? &own : &kept;
    pair->inUse = true;
}

EditBuffers::~EditBuffers() {
    pair->inUse = false;
    for (std::vector<unsigned char>* buffer : {&pair->old, &pair->changed}) {
        // Swapping with an empty vector frees the capacity, which clear would keep.
        if (buffer->capacity() > KEEP) std::vector<unsigned char>().swap(*buffer);
    }
}
