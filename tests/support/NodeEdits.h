#pragma once
// Edits made on one node the way the engine's edits make them: ask the
// node's history snapshot first, then change its stored bytes and record
// under its mutex, then unload it. The undo history tests use them where
// they need an edit of a known shape.

#include <vector>

class KTRNode;

class NodeEdits {
public:
    // Snapshot refused: false, and the node is left as it is.
    // Recolours every live point to (r, g, b).
    static bool paint(KTRNode& node, unsigned char r, unsigned char g, unsigned char b);
    // Deletes the live points at the given positions (ascending), as a
    // deletion leaves them: version 17 moves their records behind the kept
    // ones, version 18 marks them deleted.
    static bool erase(KTRNode& node, const std::vector<int>& positions);
    // Waits until a queued undo or redo has been applied.
    static void settle();
};
