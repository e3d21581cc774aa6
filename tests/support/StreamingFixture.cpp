/*
 * Writes a balanced-tree KTR file over a 100-unit cube to a temporary file and serves it from a
 * loopback server through a KtrStreamHandler. The members are made in that order because the
 * handler takes the file's path and the server is given the handler.
 */
#include "support/StreamingFixture.h"

#include "FerroxEngine.h"
#include "support/LoadFixtures.h"

StreamingFixture::StreamingFixture(int version, int levels, int pointsPerNode, LoopbackServer::Scheme scheme,
                                   const std::string& urlPath)
    : urlPath_(urlPath) {
    const double box[6] = {0, 0, 0, SIDE, SIDE, SIDE};
    file_ = std::make_unique<TempFile>("cloud.ktr",
                                       LoadFixtures::balancedTree(version, box, levels, pointsPerNode, false).bytes());
    handler_ = std::make_unique<KtrStreamHandler>(file_->path());
    server_ = std::make_unique<LoopbackServer>(scheme);
    server_->setHandler(*handler_);
}

std::string StreamingFixture::target(const std::string& query) const {
    std::string path;
    // Only spaces are encoded: "/clouds/my cloud.ktr" becomes "/clouds/my%20cloud.ktr".
    for (char c : urlPath_) path += c == ' ' ? std::string("%20") : std::string(1, c);
    return path + query;
}

void StreamingFixture::viewEverything(bool wait, int viewSize) {
    // The eye is at (50, -150, 50), looking at the cube's centre (50, 50, 50) from 200 units along
    // +y.
    const LoadFixtures::Camera c =
        LoadFixtures::lookAt(glm::dvec3(SIDE * 0.5, -SIDE * 1.5, SIDE * 0.5), glm::dvec3(SIDE * 0.5));
    setCamera(0, c.view, c.projection, c.eye, viewSize, wait, 60.0);
}
