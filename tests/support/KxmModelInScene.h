#pragma once
// A hand-made voxel model loaded into a RenderScene's engine, plain RGB
// colours and full detail, closed again when it goes.
//
// Typical use:
//   RenderScene scene;
//   KxmFixtureWriter w = KxmModelInScene::writerWithBox({-1, -1, -11, 1, 1, -9});
//   w.addLeaf({255, 0, 0x0F});
//   KxmModelInScene model(w);
//   scene.updateCamera();

#include <array>

#include "support/KxmFixtureWriter.h"
#include "support/TempFile.h"

class KxmModelInScene {
public:
    explicit KxmModelInScene(const KxmFixtureWriter& writer);
    ~KxmModelInScene();
    KxmModelInScene(const KxmModelInScene&) = delete;
    KxmModelInScene& operator=(const KxmModelInScene&) = delete;

    // The cloud id, -1 when the load failed.
    int id() const { return id_; }

    // An empty writer over box: min x, y, z, max x, y, z.
    static KxmFixtureWriter writerWithBox(std::array<double, 6> box);

private:
    TempFile file_;
    int id_ = -1;
};
