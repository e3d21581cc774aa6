/*
 * Holds one open cloud: its file, the KTR built over that file, and its settings and placement.
 * Every settings read and write takes settingsMutex. The effective transform is rebuilt from
 * modelMatrix and scale on each read, so snapshots, getModelMatrix and the vector transforms use
 * the same combination.
 */
#include "tree/PointCloud.h"

#include <cstdio>

#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include "core/PointCloudFile.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"

PointCloud::PointCloud(std::shared_ptr<PointCloudFile> cloudFile, std::wstring cloudName, int cloudId,
                       bool cloudEditable, FileIdentity fileIdentity)
    : file(std::move(cloudFile)),
      id(cloudId),
      name(std::move(cloudName)),
      editable(cloudEditable),
      identity(fileIdentity) {
    // KTR shares the file; isLoaded then reports whether the file was accepted.
    ktr = std::make_shared<KTR>(file);
}

PointCloud::~PointCloud() {
    // Prints how many owners share the KTR before this cloud lets go of it.
    std::printf("In pointcloud destructor...\n%ld\n", static_cast<long>(ktr.use_count()));
    std::fflush(stdout);
    ktr.reset();
    file.reset();
}

// A missing KTR counts as not loaded.
bool PointCloud::isLoaded() const { return ktr && ktr->isLoaded(); }

void PointCloud::setEnabled(bool on) {
    enabled.store(on);
    // The enabled flag is also passed to the file when there is one.
    if (file) file->setEnabled(on);
}

PointCloudProperties PointCloud::getProperties() const {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return properties;
}

void PointCloud::setProperties(PointCloudProperties newProperties) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    properties = newProperties;
}

void PointCloud::editProperties(const std::function<void(PointCloudProperties&)>& edit) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    edit(properties);
}

PointCloud::Snapshot PointCloud::getSnapshot() const {
    std::lock_guard<std::mutex> lock(settingsMutex);
    Snapshot snapshot;
    snapshot.properties = properties;
    // Computed under the same lock as the properties copy, so all three fields come from one
    // moment.
    snapshot.modelMatrix = effective(modelMatrix, scale);
    snapshot.scale = scale;
    return snapshot;
}

void PointCloud::getTreeStructure(char* out) {
    if (!isLoaded()) return;
    // The root writes the records from offset 0 and advances position as it goes.
    int position = 0;
    ktr->getRootNode()->getTreeStructure(out, position);
    ktr->noteTreeShown(out);
}

void PointCloud::unregisterWindow(int window) {
    if (isLoaded()) ktr->getRootNode()->unregisterWindow(window);
}

void PointCloud::setScale(double value) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    // All three axes take the same value, which is why getScale can return x alone.
    scale = glm::dvec3(value);
}

double PointCloud::getScale() const {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return scale.x;
}

void PointCloud::setModelMatrix(const glm::dmat4& matrix) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    modelMatrix = matrix;
}

// Scales columns 0 to 2 and leaves column 3 as is. Example: the identity with scale 2 gives a
// diagonal of 2, 2, 2, 1, so scaling acts about the cloud origin and translation is unchanged.
glm::dmat4 PointCloud::effective(const glm::dmat4& model, const glm::dvec3& s) {
    glm::dmat4 m = model;
    m[0] *= s.x;
    m[1] *= s.y;
    m[2] *= s.z;
    return m;
}

glm::dmat4 PointCloud::getModelMatrix() const {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return effective(modelMatrix, scale);
}

glm::dvec4 PointCloud::applyTransformationsToVector(const glm::dvec4& v) const { return getModelMatrix() * v; }

glm::dvec4 PointCloud::makeVectorRelative(const glm::dvec4& v) const {
    // Inverts the effective matrix, so this undoes applyTransformationsToVector, within rounding,
    // while the placement is unchanged between calls.
    return glm::inverse(getModelMatrix()) * v;
}
