#pragma once
// The real airborne scan of the shared test data (../shared/data beside the
// repository): its raw records, and KTR files the engine's own builder makes
// of it. Tests that use it skip, with skipReason(), when the folder is absent.

#include <memory>
#include <string>
#include <vector>

#include "support/TempFile.h"

class RealScan {
public:
    // Reads autzen.points: 29-byte records of x, y, z (doubles) and R, G, B,
    // intensity, class. False when the file is not there.
    static bool read(std::vector<double>& xyz, std::vector<char>& attributes);
    // Whether the data file is there.
    static bool available();
    static std::string skipReason();

    // The scan laid out tiles x tiles times side by side, built as a version
    // 17 or 18 file in a temporary folder; bounds (when given) receives the
    // file's bounds. Null when the data is absent or the builder refused.
    static std::unique_ptr<TempFile> buildTiled(int version, int tiles, double bounds[6] = nullptr);
};
