#pragma once
// An oriented box of six planes with a colour, a transformation and a mode.
//
// The global `clipBox` is written on the host thread (activateClipBox, the
// selection calls) and read on the camera thread and by processing jobs, so
// every member takes the box's own mutex. Code that tests many points or
// nodes works on a copy (the copy constructor takes the source's lock once),
// whose mutex is then uncontended; the camera job sets the transformation of
// its own copy, never the global's.
//
// Plane order inside the box: +X, -X, +Y, -Y, +Z, -Z, each stored as its
// outward normal followed by a point on it, so planes 2a and 2a + 1 are the
// two faces of axis a. A point is inside when (q - point) . normal <= 0 for
// every face: a point on a face is inside.

#include <array>
#include <mutex>
#include <vector>

#include <glm/glm.hpp>

class ClipBox {
public:
    ClipBox();
    ClipBox(const ClipBox& other);
    ClipBox& operator=(const ClipBox& other);

    // The twelve plane vectors of a host's 36-double record (faces +X, +Y,
    // +Z, -X, -Y, -Z, each normal then point), in the box's own order.
    static std::vector<glm::dvec3> planesFromRecords(const double records[36]);

    // Planes, colour and mode in one step, then active, so that no reader
    // sees a box that is half set.
    void activate(const std::vector<glm::dvec3>& planes, const std::array<float, 4>& rgba, int mode);

    void setRGB(float r, float g, float b, float a);
    std::array<float, 4> getRGB() const;
    void setTransformation(const glm::dmat4& t);
    glm::dmat4 getTransformation() const;
    // Normal then point per plane; the centre becomes the midpoint of the
    // points of planes 0 and 1.
    void setPlanes(const std::vector<glm::dvec3>& planes);
    std::vector<glm::dvec3> getClipPlanes() const;
    void setActive(bool on);
    bool isActive() const;
    void setMode(int m);
    int getMode() const;
    glm::dvec3 getCentre() const;

    bool contains(double x, double y, double z) const;
    // 0 outside, 1 crossing a face, 2 inside. Only T's third column scales
    // the radius.
    int testIntersection(double x, double y, double z, double radius) const;
    // Plane i as (-n', n' . p') with n', p' transformed by T: positive for a
    // point strictly inside that face, as the point program tests it.
    glm::dvec4 getPlaneEquation(int i) const;
    // Signed distance of T q from the centre along plane 0's normal.
    double getDistanceFromPlane(const glm::dvec4& q) const;

private:
    int planeCount() const { return static_cast<int>(planes.size() / 2); }
    glm::dvec3 transformed(double x, double y, double z) const;
    void setCentreFromPlanes();

    mutable std::mutex mutex;  // guards every field below
    std::vector<glm::dvec3> planes;
    bool active = false;
    std::array<float, 4> colour{};
    glm::dmat4 transformation{1.0};
    glm::dvec3 centre{0.0};
    int mode = 0;
};

extern ClipBox clipBox;
