#include "tree/GPUBatch.h"

namespace {
// The data of every batch that holds 0 bytes: still "loaded" (data is not
// null), without an allocation per batch. A tree of millions of point-less
// nodes, all of them visible, would otherwise pay for one each.
unsigned char emptyBytes[1] = {0};

void freeData(unsigned char* data) {
    if (data != emptyBytes) delete[] data;
}
}  // namespace

GPUBatch::~GPUBatch() { freeData(data); }

void GPUBatch::init(int size) {
    holding.store(false, std::memory_order_release);
    freeData(data);
    data = nullptr;
    byteSize = 0;
    if (size < 0) size = 0;
    data = size > 0 ? new unsigned char[size] : emptyBytes;
    byteSize = size;
    holding.store(true, std::memory_order_release);
}

void GPUBatch::publish(unsigned char* buffer, int size) {
    if (size <= 0) {
        freeData(buffer);
        buffer = emptyBytes;
        size = 0;
    }
    std::lock_guard<std::mutex> lock(mutex);
    freeData(data);
    data = buffer;
    byteSize = size;
    holding.store(data != nullptr, std::memory_order_release);
    ready.store(true);
}

bool GPUBatch::release() {
    std::lock_guard<std::mutex> lock(mutex);
    if (data == nullptr) return false;
    ready.store(false);
    freeData(data);
    data = nullptr;
    byteSize = 0;
    load = 0;
    holding.store(false, std::memory_order_release);
    return true;
}
