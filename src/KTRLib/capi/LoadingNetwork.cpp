// Opening a cloud streamed from an HTTP(S) point-cloud server.

#include <memory>
#include <string>

#include "FerroxEngine.h"
#include "capi/GuardedLoad.h"
#include "capi/RemoteCloudAdd.h"
#include "core/ForkedChild.h"
#include "net/FileNetwork.h"
#include "net/RequestStop.h"

extern "C" {

FERROX_API int loadPointCloudNetwork(const wchar_t* url) {
    if (ForkedChild::refuses()) return -1;
    if (url == nullptr) return -1;
    return guardedLoad([&] {
        // A reset or shutdown ends the open: once "?info" is stopped,
        // "?tree" is not sent.
        const RequestStop::Call call;
        const std::wstring name(url);
        auto file = std::make_shared<FileNetwork>();
        file->setEnabled(true);
        // The connection pool is made and "?info" and "?tree" are fetched
        // before the engine lock is taken: no host call waits on a server
        // behind the lock. Under it the cloud is only built from the bytes
        // that came.
        file->openFile(name, false, 0);
        file->fetchHeader();
        return addRemoteCloud(file, name);
    });
}
}
