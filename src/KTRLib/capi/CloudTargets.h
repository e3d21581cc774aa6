#pragma once
// The clouds a selection or editing call works on, gathered under the engine
// lock and then worked on without it.
//
// Why: a node that is not loaded is read through its cloud's byte source,
// which for a streamed cloud is a request to a remote server. Holding the
// engine lock across such a read would let a slow server stall every loader
// and closePointCloud (and, behind a waiting writer, render). So the lock is
// held only while the list is read: each target keeps a share of its cloud's
// KTR (the tree, its nodes and their byte source stay alive even when the
// cloud is closed meanwhile) and a copy of the settings the call needs. A
// cloud closed during the call has its local mapping closed by
// closePointCloud, after which its reads fail and its writes do nothing;
// an edit call that has written the file by then ends first, whole.
//
// Threads: host thread, with PointNodes::processing_mutex held by the caller.

#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "tree/PointCloud.h"

class KTR;
class KTRInterface;

struct CloudTarget {
    std::shared_ptr<KTR> ktr;
    PointCloud::Snapshot settings;  // model matrix (with scale) and properties
    bool editable = false;
    std::wstring name;  // as the cloud was opened
    KTRInterface& root() const;
    // Cloud coordinates to world coordinates (w = 1 for a point).
    glm::dvec4 toWorld(const glm::dvec4& v) const { return settings.modelMatrix * v; }
    // World coordinates to cloud coordinates.
    glm::dvec4 toCloud(const glm::dvec4& v) const;
};

// Which clouds a call visits: enabled and loaded always; the flags add
// conditions.
enum CloudVisit : unsigned { VISIT_ENABLED = 0, VISIT_UNMASKED = 1, VISIT_EDITABLE = 2 };

// The visited clouds in list order, read under the engine lock taken shared
// for this call only. Throws only std::bad_alloc.
std::vector<CloudTarget> collectCloudTargets(unsigned visit);
// The cloud with this id whatever its flags, or none.
std::vector<CloudTarget> collectCloudTarget(int id);

// Says that an edit of a cloud that is open read-only was not made: one
// line for each such cloud a call would have changed.
void sayNotEditable(const std::wstring& name);
// sayNotEditable for each visited cloud that is not editable and, when
// selectedOnly, holds selected points (an edit of the selection changes
// nothing else).
void sayNotEditable(unsigned visit, bool selectedOnly);
