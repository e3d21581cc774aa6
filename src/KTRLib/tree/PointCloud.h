#pragma once
// One open cloud as the C interface sees it: its byte source, its loaded
// file object, its render settings and its placement in the world.
//
// Threads: created and destroyed by the loaders and closePointCloud under
// the exclusive engine lock; used by everyone else under the shared lock.
// The host writes the settings and placement while the camera job and the
// renderer read them, all under the shared engine lock, so the cloud guards
// them with its own mutex (settingsMutex): readers take a whole copy
// (getSnapshot) and never see a half-written matrix. enabled and mask are
// atomic. file, ktr, id, name and editable never change after construction.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/FileMemoryMap.h"
#include "tree/PointCloudProperties.h"

class KTR;

class PointCloud {
public:
    // Everything a frame needs of the cloud's settings, copied at once.
    struct Snapshot {
        PointCloudProperties properties;
        // The effective transform: model matrix times the scaling.
        glm::dmat4 modelMatrix{1.0};
        glm::dvec3 scale{1.0};
    };
    // Device and inode of a local file; invalid for other sources.
    using FileIdentity = FileMemoryMap::Identity;

    // Reads the header and node table through the file (KTR); isLoaded
    // tells whether the file was accepted.
    PointCloud(std::shared_ptr<PointCloudFile> file, std::wstring name, int id, bool editable,
               FileIdentity identity = FileIdentity());
    virtual ~PointCloud();
    PointCloud(const PointCloud&) = delete;
    PointCloud& operator=(const PointCloud&) = delete;

    int getID() const { return id; }
    bool isEnabled() const { return enabled.load(); }
    void setEnabled(bool enabled);
    bool getMask() const { return mask.load(); }
    void setMask(bool mask) { this->mask.store(mask); }
    bool isEditable() const { return editable; }
    const std::wstring& getName() const { return name; }
    const FileIdentity& getFileIdentity() const { return identity; }
    const std::shared_ptr<PointCloudFile>& getFile() const { return file; }
    const std::shared_ptr<KTR>& getKTR() const { return ktr; }
    // Whether the file passed every check and its tree is built.
    bool isLoaded() const;

    // A copy of the properties.
    PointCloudProperties getProperties() const;
    void setProperties(PointCloudProperties properties);
    // Changes the stored properties in place under the lock, so that two
    // setters touching different fields never undo each other.
    void editProperties(const std::function<void(PointCloudProperties&)>& edit);
    Snapshot getSnapshot() const;

    // Writes the 3-byte records of the whole tree in pre-order.
    void getTreeStructure(char* out);
    void unregisterWindow(int window);

    // Sets the scale of all three axes.
    void setScale(double scale);
    // The x scale.
    double getScale() const;
    void setModelMatrix(const glm::dmat4& matrix);
    // The effective transform: the model matrix with its first three
    // columns multiplied by the x, y and z scale.
    glm::dmat4 getModelMatrix() const;
    // Cloud coordinates to world coordinates (w = 1 for a point).
    glm::dvec4 applyTransformationsToVector(const glm::dvec4& v) const;
    // World coordinates to cloud coordinates.
    glm::dvec4 makeVectorRelative(const glm::dvec4& v) const;

private:
    static glm::dmat4 effective(const glm::dmat4& model, const glm::dvec3& scale);

    std::shared_ptr<PointCloudFile> file;
    std::atomic<bool> enabled{true};
    std::atomic<bool> mask{false};
    const int id;
    std::shared_ptr<KTR> ktr;
    const std::wstring name;
    mutable std::mutex settingsMutex;
    PointCloudProperties properties;  // guarded by settingsMutex
    glm::dmat4 modelMatrix{1.0};      // guarded by settingsMutex
    glm::dvec3 scale{1.0};            // guarded by settingsMutex
    const bool editable;
    const FileIdentity identity;
};
