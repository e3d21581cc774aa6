#pragma once
// Exports of fixture clouds into a private folder, removed with the test,
// and the independent readers the files are checked with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/OneCloudTest.h"
#include "support/KtrFixtureWriter.h"
#include "support/TempFolder.h"

// A private temporary folder, removed with everything in it.
class ExportFolder {
public:
    std::string path(const std::string& name) const { return folder.path() + "/" + name; }

private:
    TempFolder folder;
};

std::string readText(const std::string& path);
bool fileExists(const std::string& path);
std::vector<std::string> lines(const std::string& text);

// Runs a shell command; returns its exit status, with standard output and
// error in *output.
int runCommand(const std::string& command, std::string* output);
// Whether Debian's python3 (/usr/bin/python3) can import module.
bool pythonHas(const std::string& module);
// Whether a program is on the PATH.
bool haveProgram(const std::string& name);
// The folder of the pinned npm readers (node_modules installed there by
// scripts/install-deps), or empty when they are not installed.
std::string nodeReaders();

// A version-17 cloud of one leaf node with the given points, in box (min
// x, y, z, max x, y, z), or in the cube from 0 to size.
KtrFixtureWriter oneNodeCloud(const double box[6], const std::vector<KtrFixtureWriter::Point>& points);
KtrFixtureWriter oneNodeCloud(double size, const std::vector<KtrFixtureWriter::Point>& points);
// n copies of a point (the same cell, the same colour).
std::vector<KtrFixtureWriter::Point> repeated(const KtrFixtureWriter::Point& point, int n);
// Appends n copies of a point.
void addRepeated(std::vector<KtrFixtureWriter::Point>& points, const KtrFixtureWriter::Point& point, int n);

class ExportTest : public OneCloudTest {
protected:
    // exportVoxelModel of the open cloud (or of id) to a file in the folder;
    // returns its path.
    std::string exportAs(int format, const std::string& name, double voxelSize = 1.0, double scale = 1.0,
                         bool grey = false, int cloudId = 0);
    ExportFolder folder;
};
