#pragma once
// Classifying the points of the loaded clouds by their distance from a
// host's triangle mesh, and stopping such a classification from another
// thread.
//
// Threads: classify runs on a host thread and holds the point nodes'
// processing_mutex (one selection, editing or classification call at a
// time), then the engine lock shared, for its whole run; the node work runs
// on the processing pool. abort takes neither, so it can be called while
// classify holds them: it raises abortClassify and waits until every
// classification that had started by then has returned.

namespace DistanceClassification {

// triangles: nine doubles a triangle, taken to the world by matrix (16
// doubles, column-major). Every enabled point cloud (masked ones too):
// points inside a prism of half thickness maxDistance round a triangle get
// their distance from its plane as class. Does nothing unless maxDistance
// is finite and positive.
void classify(const double* triangles, int triangleCount, const double* matrix, double maxDistance);
void abort();

}  // namespace DistanceClassification
