// The 124 header bytes of an open cloud and the fields hosts ask for.
//
// Any host thread may read a header while another writes it: each call
// below reads or replaces it whole under the header's own lock, taken last
// (after the processing mutex and the engine lock, which setHeader holds).

#include <optional>

#include "FerroxEngine.h"
#include "capi/CloudLookup.h"
#include "capi/CloudTargets.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "core/PointCloudFile.h"
#include "core/PointWork.h"
#include "format/KTRHeader.h"
#include "tree/KTR.h"

namespace {
KTRHeader& headerOf(PointCloud& cloud) { return *cloud.getKTR()->getHeader(); }
}  // namespace

// C++ linkage, as the header declares: these two are exported under names
// that carry their parameter types.
FERROX_API void getHeader(int id, char* out) {
    if (ForkedChild::refuses()) return;
    if (out == nullptr) return;
    withPointCloud(id, [&](PointCloud& cloud) { headerOf(cloud).getHeaderData(out); });
}

FERROX_API void setHeader(int id, char* header) {
    if (ForkedChild::refuses()) return;
    if (header == nullptr) return;
    // A call that writes the file: after every undo or redo queued before
    // it, and alone, like an edit (PointWork), so that it never writes
    // inside another call's edit nor ends it; the edit it makes is its own.
    std::optional<PointWork> work;
    try {
        work.emplace();
    } catch (...) {
        printFailure("setHeader");
        return;
    }
    withPointCloud(id, [&](PointCloud& cloud) {
        // Streamed, cloud-service and second openings of a file are read-only.
        if (cloud.getFile()->isReadOnly()) {
            sayNotEditable(cloud.getName());
            return;
        }
        // The file first: a write the file refuses, or an edit it cannot
        // make durable (its journal undoes it at the next opening), leaves
        // the header in memory as the file keeps it.
        const PointCloudFile::Write write{0, header, KTRHeader::HEADER_LENGTH};
        const bool written = cloud.getFile()->saveChange(&write, 1);
        if (cloud.getFile()->finishEdit() && written) headerOf(cloud).setHeaderData(header);
    });
}

extern "C" {

FERROX_API int getVersion(int id) {
    if (ForkedChild::refuses()) return 0;
    return withPointCloud(id, 0, [](PointCloud& cloud) { return int(headerOf(cloud).getVersion()); });
}

FERROX_API long long getReserved(int id) {
    if (ForkedChild::refuses()) return 0;
    return withPointCloud(id, 0LL, [](PointCloud& cloud) { return (long long)headerOf(cloud).getReserved(); });
}

FERROX_API bool headerChanged(int id) {
    if (ForkedChild::refuses()) return false;
    return withPointCloud(id, false, [](PointCloud& cloud) { return headerOf(cloud).headerChanged(); });
}
}
