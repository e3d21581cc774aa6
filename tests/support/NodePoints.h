#pragma once
// The coordinates of one node's points as the C interface gives them, for
// tests that compare a cloud with the same file opened another way.

#include <vector>

// x, y, z of every point of node of cloud id (in file coordinates); empty
// when the node's data cannot be read.
std::vector<double> nodePointsOf(int id, int node);
