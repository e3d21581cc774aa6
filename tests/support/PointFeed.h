#pragma once
// A KTR file built through the C interface from points a test holds, fed in
// chunks as a host feeds them.

#include <string>
#include <vector>

// createKTR at path with the bounds, addPoints for every point (3 doubles and
// 5 attribute bytes each), then indexKTR with the cell and a wait for the
// build job; the builder's lines are kept out of the log. type 0 builds
// version 17, 1 version 18. False when the builder refused a call.
bool buildFromPoints(const std::wstring& path, const double bounds[6], const std::vector<double>& xyz,
                     const std::vector<char>& attributes, int type, double cell);
