#include "capi/CloudFileLoader.h"

#include <memory>

#include "capi/GuardedLoad.h"
#include "capi/RemoteCloudAdd.h"
#include "core/Message.h"
#include "net/FileS3.h"
#include "net/RangedReadPool.h"
#include "net/RequestStop.h"

int openCloudFileFromSignedUrl(const std::wstring& name, const std::string& signedUrl) noexcept {
    return guardedLoad([&] {
        // A reset or shutdown ends the open: nothing more of it is sent.
        const RequestStop::Call call;
        // Signed URLs go out over TLS only, as the API's requests do.
        if (!RangedReadPool::contentIsHttps()) {
            printMessage("The cloud content address is not an https URL");
            return -1;
        }
        // The URL carries a signature: it is judged, never printed.
        if (!RangedReadPool::isContentUrl(signedUrl)) {
            printMessage("The cloud file's address is not the content server's");
            return -1;
        }
        auto file = std::make_shared<FileS3>(name, signedUrl);
        file->setEnabled(true);
        // No host call waits on the content server behind the engine lock.
        file->fetchHeader();
        return addRemoteCloud(file, name);
    });
}
