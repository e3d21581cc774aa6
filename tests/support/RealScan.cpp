/*
 * Reads the shared scan's fixed-size records and builds tiled KTR files from them. buildTiled
 * finds the scan's bounding box and copies the scan onto a tiles by tiles grid in x and y. It then
 * feeds the copies to buildFromPoints with a cell of 0.001.
 */
#include "support/RealScan.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

#include "support/PointFeed.h"

namespace {
// 24 bytes for three doubles, then 5 attribute bytes.
constexpr int RECORD = 29;
std::string dataPath() { return std::string(KTR_SHARED_DATA_DIR) + "/autzen.points"; }
}  // namespace

bool RealScan::read(std::vector<double>& xyz, std::vector<char>& attributes) {
    std::ifstream in(dataPath(), std::ios::binary);
    if (!in) return false;
    char record[RECORD];
    // A trailing partial record ends the loop and is dropped. Points are appended to what the
    // vectors already hold.
    while (in.read(record, RECORD)) {
        double point[3];
        std::memcpy(point, record, sizeof point);
        xyz.insert(xyz.end(), point, point + 3);
        attributes.insert(attributes.end(), record + 24, record + RECORD);
    }
    return !xyz.empty();
}

bool RealScan::available() { return std::ifstream(dataPath(), std::ios::binary).good(); }

std::string RealScan::skipReason() {
    return "the shared test data (" + std::string(KTR_SHARED_DATA_DIR) + ") is not there";
}

std::unique_ptr<TempFile> RealScan::buildTiled(int version, int tiles, double bounds[6]) {
    std::vector<double> xyz;
    std::vector<char> attributes;
    if (!read(xyz, attributes)) return nullptr;
    double box[6];
    for (int a = 0; a < 3; ++a) {
        // Starting at the extremes lets the first point set every bound.
        box[a] = std::numeric_limits<double>::max();
        box[a + 3] = std::numeric_limits<double>::lowest();
    }
    const size_t count = xyz.size() / 3;
    for (size_t i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            box[a] = std::min(box[a], xyz[3 * i + size_t(a)]);
            box[a + 3] = std::max(box[a + 3], xyz[3 * i + size_t(a)]);
        }
    // Tiles touch without overlapping: each is shifted by the scan's extent
    // and a metre.
    const double step[2] = {box[3] - box[0] + 1.0, box[4] - box[1] + 1.0};
    // For x from 0 to 99 the step is 100, and with 3 tiles the maximum x becomes 99 + 200 = 299. z
    // keeps the scan's range.
    double whole[6] = {box[0], box[1], box[2], box[3] + step[0] * (tiles - 1), box[4] + step[1] * (tiles - 1), box[5]};
    std::vector<double> laidOut;
    std::vector<char> laidOutAttributes;
    for (int tx = 0; tx < tiles; ++tx)
        for (int ty = 0; ty < tiles; ++ty) {
            for (size_t i = 0; i < count; ++i)
                laidOut.insert(laidOut.end(),
                               {xyz[3 * i] + tx * step[0], xyz[3 * i + 1] + ty * step[1], xyz[3 * i + 2]});
            // Every tile repeats the scan's attributes, in the same order as its points.
            laidOutAttributes.insert(laidOutAttributes.end(), attributes.begin(), attributes.end());
        }
    auto file = std::make_unique<TempFile>("scan" + std::to_string(version) + ".ktr", std::vector<uint8_t>());
    // Version 18 maps to builder type 1, and every other version to type 0.
    if (!buildFromPoints(file->widePath(), whole, laidOut, laidOutAttributes, version == 18 ? 1 : 0, 0.001))
        return nullptr;
    // bounds is written only after a successful build.
    if (bounds != nullptr) std::copy(whole, whole + 6, bounds);
    return file;
}
