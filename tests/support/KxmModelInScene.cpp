/*
 * Writes a voxel model to a temporary file, loads it into the engine with its console output
 * captured, and closes that cloud when the object is destroyed.
 */
#include "support/KxmModelInScene.h"

#include "FerroxEngine.h"
#include "support/LoadFixtures.h"
#include "support/RenderScene.h"

KxmModelInScene::KxmModelInScene(const KxmFixtureWriter& writer) : file_("voxels.kxm", writer.bytes()) {
    RenderFixture::captureStdout([&] { id_ = loadPointCloudFile(file_.widePath().c_str()); });
    // Plain RGB colours and detail 100 are set only when the load returned an id.
    if (id_ >= 0) {
        RenderScene::setPlainProperties(id_, 1);
        LoadFixtures::setDetail(id_, 100);
    }
}

KxmModelInScene::~KxmModelInScene() {
    RenderFixture::captureStdout([this] { closePointCloud(id_); });
}

KxmFixtureWriter KxmModelInScene::writerWithBox(std::array<double, 6> box) {
    KxmFixtureWriter w;
    for (int i = 0; i < 6; ++i) w.header().bounds[i] = box[size_t(i)];
    return w;
}
