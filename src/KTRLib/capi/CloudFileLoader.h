#pragma once
// Opening a file of the cloud service once its signed URL is in hand: the
// steps of loadPointCloudNimbrel after the service has answered.

#include <string>

// Opens the file at signedUrl as a cloud named name and returns its id, or
// -1. A URL that is not the content server's is refused with no request.
// The header and node table are read before the engine lock is taken; under
// it the cloud is only built from the bytes that came, unless a reset or
// shutdown has begun since the open began (then -1). Prints the loaders'
// messages; never the URL. Throws nothing.
int openCloudFileFromSignedUrl(const std::wstring& name, const std::string& signedUrl) noexcept;
