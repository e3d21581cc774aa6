#pragma once
// Colour and visibility of the 256 point classes: per class R, G, B, A,
// where any A other than 0 hides the class (it is not an opacity).
//
// Written by setLasClassifications on the host thread and read by selection
// jobs on the processing pool: the table is copied in and out under the
// mutex, and the per-point question isClassHidden reads atomics only.

#include <array>
#include <atomic>
#include <mutex>

class Classifications {
public:
    static constexpr int TABLE_SIZE = 1024;

    Classifications() = default;
    Classifications(const Classifications&) = delete;
    Classifications& operator=(const Classifications&) = delete;

    void setClassifications(const unsigned char* table);
    bool isClassHidden(unsigned char cls) const {
        return anyHidden.load(std::memory_order_relaxed) && hidden[cls].load(std::memory_order_relaxed);
    }
    bool isAnyClassHidden() const { return anyHidden.load(std::memory_order_relaxed); }
    // A copy of the 1024-byte table, class 0 first.
    std::array<unsigned char, TABLE_SIZE> getClassifications() const;

private:
    mutable std::mutex mutex;  // guards table
    std::array<unsigned char, TABLE_SIZE> table{};
    std::array<std::atomic<bool>, 256> hidden{};
    std::atomic<bool> anyHidden{false};
};

extern Classifications classifications;
