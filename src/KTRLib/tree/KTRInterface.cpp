/*
 * Shared node behaviour for point and voxel nodes (both are built as KTRInterface roots). It holds
 * plain accessors for counts, data offset, box, version, filter and selection bits, works out the
 * size of a node's stored data, and gathers GPU buffer names over a subtree. The point count is
 * kept with relaxed atomics, so point totals can read it without the node mutex. Changing the
 * count drops the selection bits. The remaining calls are defaults that do nothing or report
 * false.
 */
#include "tree/KTRInterface.h"

#include <algorithm>
#include <tuple>

#include "core/PointCloudFile.h"

GPUBatch& KTRInterface::getGPUBatch(int) {
    // A point node has one batch for every window. It exists from the
    // node's construction, so this lookup never changes the map.
    auto it = batches.find(0);
    if (it != batches.end()) return it->second;
    // Reached only when no batch exists under key 0: a default GPUBatch is built in place under
    // that key and returned.
    return batches.emplace(std::piecewise_construct, std::forward_as_tuple(0), std::forward_as_tuple())
        .first->second;
}

uint8_t KTRInterface::getBytesPerVertex() { return bytesPerPoint; }
uint8_t KTRInterface::getBitMask() { return flags; }
// Only the low 16 bits are kept, so a count of 70000 is stored as 4464.
void KTRInterface::updatePointCount(int count) { setPointCount(static_cast<uint16_t>(count & 0xFFFF)); }
void KTRInterface::setPointCount(uint16_t count) {
    // Selection bits index the live points: once the count changes they
    // point at other points, so they go (callers hold the node's mutex).
    if (count != pointCount) std::vector<bool>().swap(selectionBits);
    // Stored atomically: point totals read it without the node mutex.
    __atomic_store_n(&pointCount, count, __ATOMIC_RELAXED);
}
// Pairs with the relaxed store in setPointCount: a reader sees a whole value, with no ordering
// against other fields.
uint16_t KTRInterface::getPointCount() { return __atomic_load_n(&pointCount, __ATOMIC_RELAXED); }
void KTRInterface::setOriginalPointCount(uint16_t count) { originalPointCount = count; }
uint16_t KTRInterface::getOriginalPointCount() { return originalPointCount; }
void KTRInterface::setPointDataByteLocation(long long location) { dataOffset = location; }
long long KTRInterface::getPointDataByteLocation() { return dataOffset; }
double* KTRInterface::getBoundingBox() { return boundingBox; }
std::vector<bool> KTRInterface::getSelectionBits() { return selectionBits; }
void KTRInterface::setSelectionBits(std::vector<bool> bits) { selectionBits = std::move(bits); }
void KTRInterface::setBoundingBox(const double* box) { std::copy(box, box + 6, boundingBox); }
uint8_t KTRInterface::getVersion() { return version; }
double KTRInterface::getFilter() { return filter; }

// A network source is sized at 17 bytes per point whatever the version, so 1000 points give 17000.
// Version 18 uses its stored data length. Other versions use the point count times bytes per
// point.
uint32_t KTRInterface::getDiskSize() {
    if (file && file->isNetwork()) return uint32_t(pointCount) * 17u;
    if (version == 18) return dataLength;
    return uint32_t(pointCount) * bytesPerPoint;
}

// Nonzero buffer names only, this node's before its children's, so the list follows the tree's
// pre-order.
void KTRInterface::getVBODeleteData(std::vector<int>* list) {
    for (auto& entry : batches) {
        const unsigned int name = getGPUBatch(entry.first).glBuffer;
        if (name != 0) list->push_back(static_cast<int>(name));
    }
    for (auto& child : children) child->getVBODeleteData(list);
}

// Do-nothing defaults: a node kind that does not handle these calls finds no point, selects
// nothing and writes no output.
bool KTRInterface::findClosestPoint(ClipBox&, const glm::dmat4&, const glm::dvec4&, const glm::dvec4&, double*, char*) {
    return false;
}
void KTRInterface::findClosestScreenPoint(int, int, PolygonSelection&, glm::dmat4&, std::vector<KTRPoint>&, int) {}
void KTRInterface::getWindowPoints(int, double*, char*, long long, long long, long long*, long long*) {}
void KTRInterface::getWindowPointCount(int, int*) {}
void KTRInterface::getVoxelData(VoxelMap*, double, double, long long, long long, long long, double, double, double,
                                std::atomic<int>*) {}

void KTRInterface::selectAllPoints() {}
void KTRInterface::selectPointsBySphere(glm::dvec3&, double&, bool&, ClipBox&, Match&, Classifications&,
                                        PointEditor&) {}
void KTRInterface::selectPointsBySphere2(glm::dvec3&, double&, ClipBox&, std::vector<double>&) {}
void KTRInterface::selectPointsByCube(std::vector<glm::dvec3>&, bool&, bool&, ClipBox&, Match&, Classifications&,
                                      PointEditor&) {}
void KTRInterface::selectPointsByPolygon(PolygonSelection&, bool&, bool&, ClipBox&, Match&, Classifications&,
                                         PointEditor&) {}
void KTRInterface::clearSelectedPoints() {}
void KTRInterface::invertSelectedPoints() {}
void KTRInterface::getSelectedPointsCount(long long*) {}
void KTRInterface::getSelectedPoints(double*, char*, long long, long long, long long*, long long*, unsigned char*) {}
void KTRInterface::resetSelectionColours() {}
void KTRInterface::savePointData(std::vector<unsigned char>&) {}
// False means no bytes were read: a type-2 HistoryItem then records no block for the node.
bool KTRInterface::loadPointData(std::vector<unsigned char>&) { return false; }
void KTRInterface::paintAllPoints(PointEditor&) {}
// False: this node took no history snapshot.
bool KTRInterface::historySnapshot() { return false; }
void KTRInterface::setHistoryGroup(HistoryGroup*, bool) {}
