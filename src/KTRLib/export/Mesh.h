#pragma once
// Triangles collected for an ASCII STL file.

#include <ostream>
#include <string>
#include <vector>

#include "export/Triangle.h"

class Mesh {
public:
    void add(const Triangle& triangle) { triangles.push_back(triangle); }
    // Writes "solid name", a facet per triangle (tab-indented normal, outer
    // loop and vertices) and "endsolid name" to path, truncating it. False
    // when the file cannot be opened or written.
    bool stl_write(const std::string& path, const std::string& name) const;
    // The same text into a stream the caller opened and checks.
    void stl_write(std::ostream& out, const std::string& name) const;

    std::vector<Triangle> triangles;
};
