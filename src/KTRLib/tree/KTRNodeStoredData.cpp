// A point node's stored point bytes moved between the file and memory, for
// selection (painting), editing and undo.
//
// Threads: callers hold the node's mutex while they rewrite its bytes (a
// load job may read them at any time under that mutex). Each node writes
// only its own byte range, so jobs of one call on different nodes never
// write the same bytes.

#include "core/PointCloudFile.h"
#include "tree/KTRNode.h"

bool KTRNode::loadPointData(std::vector<unsigned char>& data) { return readStoredPointData(data); }

void KTRNode::savePointData(std::vector<unsigned char>& data) { storeChange(&data, false, pointCount); }
