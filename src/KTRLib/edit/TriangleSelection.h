#pragma once
// Selecting the points near one triangle, and counting how much of the
// triangle they cover (see CoverageGrid).
//
// Threads: runs on a host thread and holds the point nodes'
// processing_mutex (one selection, editing or classification call at a
// time), then the engine lock shared, while it walks the clouds; the walk
// runs on the calling thread. The coverage count runs after both are let go.

namespace TriangleSelection {

// triangle: nine doubles, three world vertices. Selects, in every enabled
// cloud that is not masked, the points within halfThickness of the
// triangle's plane and no further than that beyond its edges. When counts
// is given and q > 0, adds the cells of side q under the triangle to
// counts[0] and those no selected point falls into to counts[1]. A
// triangle without area does nothing.
void select(const double* triangle, long long* counts, double halfThickness, double q);

}  // namespace TriangleSelection
