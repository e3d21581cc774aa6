#pragma once
// A KTR file on disk served by a LoopbackServer as a point-cloud streaming
// server would serve it, for the streaming tests and benchmark. The file is a
// balanced tree (LoadFixtures::balancedTree) over the box 0..100 on each
// axis, so the same bytes can be opened locally for comparison.

#include <memory>
#include <string>

#include "support/KtrStreamHandler.h"
#include "support/LoopbackServer.h"
#include "support/TempFile.h"

class StreamingFixture {
public:
    static constexpr double SIDE = 100.0;

    StreamingFixture(int version, int levels, int pointsPerNode,
                     LoopbackServer::Scheme scheme = LoopbackServer::Scheme::Http,
                     const std::string& urlPath = "/clouds/my cloud.ktr");

    LoopbackServer& server() { return *server_; }
    const TempFile& file() const { return *file_; }
    // Shares its file with the copy the server answers through.
    KtrStreamHandler& handler() { return *handler_; }
    // The URL a host would pass to loadPointCloudNetwork.
    std::wstring url() const { return server_->url(urlPath_); }
    // The raw target the server receives for a query: the path with every
    // space sent as "%20", then the query.
    std::string target(const std::string& query) const;

    // Reports to window 0 a camera that sees the whole box and, with wait,
    // returns once the camera job and its loads are done. The larger the
    // view size, the deeper the level of detail goes.
    static void viewEverything(bool wait, int viewSize = 4000);

private:
    std::string urlPath_;
    std::unique_ptr<TempFile> file_;
    std::unique_ptr<KtrStreamHandler> handler_;
    std::unique_ptr<LoopbackServer> server_;
};
