#pragma once
// Test helper: builds a KTR file through the C interface from a list of
// points, opens it with the engine's own reader and checks what it holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct FedPoints {
    std::vector<double> xyz;      // 3 a point
    std::vector<char> attributes; // 5 a point
    size_t size() const { return xyz.size() / 3; }
    void add(double x, double y, double z, const unsigned char a[5]);
};

struct BuildSettings {
    int type = 0;  // 0 version 17, 1 version 18
    double noiseRadius = 0.0;
    double cell = 0.0001;
    double duplicateRadius = 0.0;
    double quantum = 1.0;
    long long announced = -1;  // -1: the number of points fed
    int feedChunk = 10000;
};

// One node as read back.
struct ReadNode {
    uint8_t flags = 0;
    double box[6] = {0, 0, 0, 0, 0, 0};
    std::vector<double> xyz;
    std::vector<unsigned char> attributes;
    bool inner() const { return (flags & 3) != 0; }
};

class BuiltCloud {
public:
    // A file name in a fresh temporary folder of this test process.
    static std::string tempPath(const std::string& name);
    static std::wstring wide(const std::string& s);

    // createKTR, addPoints in chunks, indexKTR, then waits for the job.
    // False when createKTR failed.
    static bool build(const std::string& path, const double bounds[6], const FedPoints& points,
                      const BuildSettings& settings, long long* accepted = nullptr);
    // Blocks until the build job is done (the engine's build pool is idle).
    static void waitForBuild();

    // Opens the file with loadPointCloudFile and reads every node.
    explicit BuiltCloud(const std::string& path);
    ~BuiltCloud();
    bool opened() const { return id >= 0; }

    int id = -1;
    std::vector<char> header;  // the file's 124 header bytes
    std::vector<ReadNode> nodes;
    long long headerPointCount() const;
    int version() const;
    long long sumOfNodeCounts() const;

    // Each node's points lie in its box (within tolerance).
    ::testing::AssertionResult pointsInsideBoxes(double tolerance) const;
    // Inner nodes keep at most one point per cell of their spacing; two
    // points of one cell pass when either lies within decodeError of a face.
    ::testing::AssertionResult onePointPerCell(double decodeError) const;
    // How many fed points find a distinct stored point within tolerance
    // with equal attributes (version 18: as the format keeps them).
    size_t matchFedPoints(const FedPoints& fed, double tolerance, bool quantisedAttributes) const;
};
