#pragma once
// A cloud built by the engine's own builder from a scene whose every point
// a test knows: planes, blocks and single points, all with the same
// attributes. build() writes a version-17 file; open() opens it through
// the C interface, as often as a test needs.

#include <memory>
#include <string>
#include <vector>

#include "support/TempFile.h"

class SceneCloud {
public:
    // Points (x, y, z) for x = x0, x0 + step, ... below x1, and likewise y.
    void addGrid(double x0, double y0, double x1, double y1, double step, double z);
    // A grid filling a box: min inclusive, max exclusive on every axis.
    void addBlock(const double min[3], const double max[3], double step);
    void add(double x, double y, double z);

    // Builds the file (the scene's bounds as the header's) in a temporary
    // folder; false when the builder refused it.
    bool build(const std::string& name);
    // Opens the built file with loadPointCloudFile, the loader's lines kept
    // out of the log: the id, or -1. A second open of the same file is
    // read-only, as for any file.
    int open() const;

    const std::vector<double>& points() const { return xyz; }

private:
    std::vector<double> xyz;
    std::unique_ptr<TempFile> file;
};
