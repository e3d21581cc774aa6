#include "capi/RemoteCloudAdd.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/Message.h"
#include "net/RequestStop.h"
#include "tree/PointClouds.h"

int addRemoteCloud(std::shared_ptr<PointCloudFile> file, const std::wstring& name) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    // Judged under the lock: a stop that begins after this point closes the
    // cloud once it has the lock itself.
    if (RequestStop::stopped(RequestStop::mark())) {
        printMessage("The cloud was not opened: the engine was reset meanwhile");
        return -1;
    }
    return addPointCloudLocked(std::move(file), name, false);
}
