#pragma once
// A plain model of every point of a cloud for the undo tests: attributes,
// deleted flag and selection per point, and the undo and redo lists as
// lists of recorded point states. It follows the C calls' documented
// effects point by point, never the engine's records or positions.

#include <functional>
#include <map>
#include <set>
#include <vector>

#include <glm/glm.hpp>

#include "support/PointStates.h"

using Points = std::map<PointKey, PointState>;

inline glm::dvec3 at(const PointKey& k) { return glm::dvec3(k.x, k.y, k.z); }

class PointModel {
public:
    // The version decides what a file can hold: version 18 keeps colours
    // and classes in fewer bits, and its stored bytes span deleted records.
    explicit PointModel(int version) : version(version) {}
    Points points;

    struct Step {
        int type = 0;
        std::set<int> nodes;
        Points recorded;
    };
    std::vector<Step> undoList, redoList;

    using Shape = std::function<bool(const glm::dvec3&)>;
    void select(const Shape& inside, bool deselect);
    void paint(const Shape& inside, const unsigned char rgb[3]);
    void selectAll();
    void invert();
    void clear();
    void deleteSelected();
    void restore();
    void classify(unsigned char value);
    // The cloud closed and opened again: no selection, no history.
    void closed();
    void historyCleared();
    // A step the engine kept, over the nodes it recorded; before holds the
    // points as they were before the edit.
    void recorded(int type, const std::set<int>& nodes, const Points& before);
    void undo() { apply(undoList, redoList); }
    void redo() { apply(redoList, undoList); }

private:
    unsigned char colour(int channel, unsigned char v) const;
    void dropSelectionSteps();
    void apply(std::vector<Step>& from, std::vector<Step>& to);
    int version;
};
