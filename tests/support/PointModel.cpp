/*
 * Models each point's state as the C calls document it. Selection edits set flags, paint and
 * classify change attribute bytes, and delete and restore flip the deleted flag. recorded pushes a
 * step holding the before-states of the points in the named nodes and clears the redo list. undo
 * and redo move a step between the two lists, leaving behind its inverse. Calls that drop
 * selection steps erase type 0 steps from both lists.
 */
#include "support/PointModel.h"

#include <algorithm>

unsigned char PointModel::colour(int channel, unsigned char v) const {
    if (version != 18) return v;
    // Version 18 keeps the top 5 bits of red and green and the top 4 of blue: 203 becomes 200 in
    // red or green and 192 in blue.
    return static_cast<unsigned char>(channel == 2 ? (v >> 4) << 4 : (v >> 3) << 3);
}

void PointModel::select(const Shape& inside, bool deselect) {
    // Deleted points are never selected or deselected.
    for (auto& [key, p] : points)
        if (!p.deleted && inside(at(key))) p.selected = !deselect;
}

void PointModel::paint(const Shape& inside, const unsigned char rgb[3]) {
    for (auto& [key, p] : points)
        if (!p.deleted && inside(at(key)))
            for (int c = 0; c < 3; ++c) p.attributes[size_t(c)] = colour(c, rgb[c]);
}

void PointModel::selectAll() {
    dropSelectionSteps();
    // Every live point becomes selected and every deleted one unselected.
    for (auto& [key, p] : points) p.selected = !p.deleted;
}

void PointModel::invert() {
    for (auto& [key, p] : points) p.selected = !p.deleted && !p.selected;
}

void PointModel::clear() {
    dropSelectionSteps();
    for (auto& [key, p] : points) p.selected = false;
}

void PointModel::deleteSelected() {
    dropSelectionSteps();
    for (auto& [key, p] : points)
        if (p.selected) p.deleted = true, p.selected = false;
}

void PointModel::restore() {
    dropSelectionSteps();
    for (auto& [key, p] : points) p.deleted = false;
}

void PointModel::classify(unsigned char value) {
    for (auto& [key, p] : points) {
        // Version 18 keeps only the low 4 bits of the class: 20 becomes 4. Every point, selected
        // or not, loses its selection afterwards.
        if (p.selected) p.attributes[4] = static_cast<unsigned char>(version == 18 ? value & 15 : value);
        p.selected = false;
    }
}

void PointModel::closed() {
    for (auto& [key, p] : points) p.selected = false;
    historyCleared();
}

void PointModel::historyCleared() {
    undoList.clear();
    redoList.clear();
}

void PointModel::recorded(int type, const std::set<int>& nodes, const Points& before) {
    Step step{type, nodes, {}};
    // Only points whose node is in nodes are kept in the step.
    for (const auto& [key, p] : before)
        if (nodes.count(key.node)) step.recorded[key] = p;
    undoList.push_back(step);
    redoList.clear();
}

void PointModel::dropSelectionSteps() {
    for (auto* list : {&undoList, &redoList})
        list->erase(std::remove_if(list->begin(), list->end(), [](const Step& s) { return s.type == 0; }),
                    list->end());
}

// Takes the newest step and saves each point's current state as the inverse. It then restores the
// recorded state and pushes the inverse onto the other list, so a later redo or undo reverses this
// one.
void PointModel::apply(std::vector<Step>& from, std::vector<Step>& to) {
    if (from.empty()) return;
    Step step = from.back();
    from.pop_back();
    Step inverse{step.type, step.nodes, {}};
    for (const auto& [key, was] : step.recorded) {
        PointState& p = points[key];
        inverse.recorded[key] = p;
        if (step.type == 0) {
            // Selection steps restore only the mark, and never onto a point that is deleted now.
            p.selected = was.selected && !p.deleted;
            continue;
        }
        // Stored points: version 17 keeps the bytes of its live records
        // only, version 18 of every record.
        if (step.type == 2 && (version == 18 || !was.deleted)) p.attributes = was.attributes;
        // A point that goes loses its mark; one that comes back has none.
        if (was.deleted != p.deleted) p.selected = false;
        p.deleted = was.deleted;
    }
    to.push_back(inverse);
}
