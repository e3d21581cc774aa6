#pragma once
// A mesh triangle: three vertices and the unit normal
// normalize((b - a) x (c - b)). Coincident vertices give a NaN normal; the
// voxel cubes (sides of at least 0.01) never have them.

struct Vec3 {
    double x, y, z;
};

class Triangle {
public:
    Triangle(const Vec3& a, const Vec3& b, const Vec3& c);

    Vec3 a, b, c;
    Vec3 n;
};
