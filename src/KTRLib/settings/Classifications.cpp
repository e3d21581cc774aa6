/*
 * Keeps the class table under the mutex and mirrors its hidden flags into atomics, so per-point
 * reads take no lock.
 */
#include "settings/Classifications.h"

#include <cstring>

void Classifications::setClassifications(const unsigned char* newTable) {
    if (newTable == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex);
    std::memcpy(table.data(), newTable, TABLE_SIZE);
    bool any = false;
    for (int c = 0; c < 256; ++c) {
        // Byte 3 of class c's four is A; e.g. class 2 reads byte 11.
        const bool h = table[4 * c + 3] != 0;
        hidden[c].store(h, std::memory_order_relaxed);
        any = any || h;
    }
    anyHidden.store(any, std::memory_order_relaxed);
}

std::array<unsigned char, Classifications::TABLE_SIZE> Classifications::getClassifications() const {
    std::lock_guard<std::mutex> lock(mutex);
    return table;
}
