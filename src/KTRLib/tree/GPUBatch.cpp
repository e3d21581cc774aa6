#include "tree/GPUBatch.h"

GPUBatch::~GPUBatch() { delete[] data; }

void GPUBatch::init(int size) {
    holding.store(false, std::memory_order_release);
    delete[] data;
    data = nullptr;
    byteSize = 0;
    if (size < 0) size = 0;
    data = new unsigned char[size];
    byteSize = size;
    holding.store(true, std::memory_order_release);
}

void GPUBatch::publish(unsigned char* buffer, int size) {
    std::lock_guard<std::mutex> lock(mutex);
    delete[] data;
    data = buffer;
    byteSize = size;
    holding.store(data != nullptr, std::memory_order_release);
    ready.store(true);
}

bool GPUBatch::release() {
    std::lock_guard<std::mutex> lock(mutex);
    if (data == nullptr) return false;
    ready.store(false);
    delete[] data;
    data = nullptr;
    byteSize = 0;
    load = 0;
    holding.store(false, std::memory_order_release);
    return true;
}
