// Opening a file kept on the Nimbrel cloud service, by its name in the
// user's folder or by an https URL of the content server.

#include <string>

#include "FerroxEngine.h"
#include "capi/CloudFileLoader.h"
#include "capi/GuardedLoad.h"
#include "core/ForkedChild.h"
#include "core/Utf8.h"
#include "net/RequestStop.h"
#include "net/S3Utils.h"

namespace {

// Only the lower-case prefix marks a URL: any other text, "HTTPS://..."
// included, is a file name that the service signs.
bool isHttpsUrl(const std::wstring& name) { return name.compare(0, 8, L"https://") == 0; }

}  // namespace

extern "C" {

FERROX_API int loadPointCloudNimbrel(const wchar_t* name) {
    if (ForkedChild::refuses()) return -1;
    if (name == nullptr) return -1;
    return guardedLoad([&] {
        // A reset or shutdown ends the whole open: the signed URL, the header
        // and the node table, each with its tries.
        const RequestStop::Call call;
        const std::wstring text(name);
        // The signed-URL request runs here, before any engine lock, so that
        // no host call waits on the service.
        const std::string url = isHttpsUrl(text) ? toUtf8(text) : S3Utils::getSignedURL(text);
        // No URL: the service refused or is away; the loader says nothing.
        if (url.empty()) return -1;
        return openCloudFileFromSignedUrl(text, url);
    });
}
}
