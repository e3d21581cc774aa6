/*
 * Stores the vertices and computes the unit normal; for a (0,0,0), b (1,1,0) and c (1,0,0) the
 * cross product is (0,0,-1), already of length 1.
 */
#include "export/Triangle.h"

#include <cmath>

Triangle::Triangle(const Vec3& a, const Vec3& b, const Vec3& c) : a(a), b(b), c(c) {
    const Vec3 u{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 v{c.x - b.x, c.y - b.y, c.z - b.z};
    const Vec3 cross{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const double length = std::sqrt(cross.x * cross.x + cross.y * cross.y + cross.z * cross.z);
    n = Vec3{cross.x / length, cross.y / length, cross.z / length};
}
