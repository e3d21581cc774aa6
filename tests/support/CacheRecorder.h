#pragma once
// A cache callback that records what the engine reports, for tests and
// benchmarks. A registered callback cannot be removed, so install() keeps
// this one for the whole process and clear() starts a new recording.

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

class CacheRecorder {
public:
    struct Event {
        bool loaded;
        unsigned long long nodeIndex;
        bool nullData;
        int pointCount;
        double min[3];
        std::vector<uint8_t> vertices;  // pointCount x 20 bytes when kept
    };

    // keepVertices: copy each load's vertices (tests); off for benchmarks.
    static void install(bool keepVertices = true);
    static void clear();
    static std::vector<Event> events();
    static long long loadedPoints();
    // Per node index: loads minus unloads seen so far.
    static std::map<unsigned long long, int> balance();

private:
    static void callback(bool loaded, unsigned long long nodeIndex, unsigned char* vertices, int pointCount,
                         double minX, double minY, double minZ);
};
