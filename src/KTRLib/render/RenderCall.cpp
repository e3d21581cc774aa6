#include "render/RenderCall.h"

#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <epoxy/gl.h>
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "format/KTRHeader.h"
#include "load/Frustum.h"
#include "render/OpenGLRenderer.h"
#include "settings/ClipBox.h"
#include "settings/Shader.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/PointClouds.h"

int window_render = 0;
double viewMatrix_render[16] = {};
double projectionMatrix_render[16] = {};
int viewport_offscreen_render[4] = {};
int viewport_onscreen_render[4] = {};
int lightState_render = 0;
float lightDirection_render[3] = {};
std::atomic<bool> forceDraw{false};
std::atomic<bool> processingAtomic{false};

int RenderCall::previousWindow = -1;

namespace {

bool isVoxelModel(PointCloud* cloud) {
    auto& root = cloud->getKTR()->getRootNode();
    return root && root->getVersion() >= KTRHeader::VERSION_VOXEL_MODEL;
}

// Smooth or transparent point clouds take the depth pre-pass and the
// additive pass; a NaN opacity counts as not 100.
bool needsBlendPass(PointCloud* cloud) {
    if (isVoxelModel(cloud)) return false;
    const PointCloudProperties props = cloud->getProperties();
    return props.smoothing || !(props.opacity == 100.0f);
}

void drawCloud(PointCloud* cloud, const glm::dmat4& view, const glm::dmat4& projection, ClipBox& clip,
               const Shader& shade) {
    auto& root = cloud->getKTR()->getRootNode();
    if (!root) return;
    // Forced drawing culls each cloud by its own frustum planes (the shared
    // planes of the camera job are those of whichever cloud it did last).
    double planes[Frustum::PLANE_DOUBLES];
    Frustum::extractPlanes(projection * view * cloud->getModelMatrix(), planes);
    renderer.render(window_render, view, projection, planes, cloud, root, clip, shade, lightState_render,
                    forceDraw.load());
}

}  // namespace

void RenderCall::setRenderCamera(int window, const double view[16], const double projection[16],
                                 const int offscreenViewport[4], const int onscreenViewport[4], int lightState,
                                 const float lightDirection[3]) {
    window_render = window;
    for (int i = 0; i < 16; ++i) {
        viewMatrix_render[i] = view[i];
        projectionMatrix_render[i] = projection[i];
    }
    for (int i = 0; i < 4; ++i) {
        viewport_offscreen_render[i] = offscreenViewport[i];
        viewport_onscreen_render[i] = onscreenViewport[i];
    }
    lightState_render = lightState;
    for (int i = 0; i < 3; ++i) lightDirection_render[i] = lightDirection[i];
}

void RenderCall::render() {
    const bool windowChanged = window_render != previousWindow;
    previousWindow = window_render;
    renderer.setupTexture(viewport_offscreen_render, windowChanged);

    const glm::dmat4 view = glm::make_mat4(viewMatrix_render);
    const glm::dmat4 projection = glm::make_mat4(projectionMatrix_render);
    // One copy of each setting for the whole frame: the clip box is also
    // written on other threads, and its copy's transformation is changed
    // per node.
    ClipBox clip(clipBox);
    const Shader shade = shader;
    // The passes read near and far before any node sets them: without this
    // the first frame's blend pass would divide by far - near = 0.
    OpenGLRenderer::setNearAndFar(projection);
    {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        std::vector<GLuint> names(deleteVboList.begin(), deleteVboList.end());
        glDeleteBuffers(static_cast<GLsizei>(names.size()), names.data());
        deleteVboList.clear();

        // The second loop draws exactly the clouds that had a pre-pass, even
        // if a setting changes in between from another thread.
        std::vector<PointCloud*> blendClouds;
        for (PointCloud* cloud : pointClouds) {
            if (!cloud->isEnabled()) continue;
            const bool blend = needsBlendPass(cloud);
            if (blend) blendClouds.push_back(cloud);
            renderer.configureRenderPass(blend ? 1 : 0);
            drawCloud(cloud, view, projection, clip, shade);
        }
        for (PointCloud* cloud : blendClouds) {
            renderer.configureRenderPass(2);
            drawCloud(cloud, view, projection, clip, shade);
        }
    }
    if (!processingAtomic.load()) clipBox.setActive(false);
    shader.setActive(false);

    const glm::dvec4 l(-lightDirection_render[0], -lightDirection_render[1], -lightDirection_render[2], 0.0);
    glm::dvec4 v = view * l;
    const double length = glm::length(v);
    if (length > 0.0) v /= length;
    renderer.renderTexture(viewport_onscreen_render, lightState_render, glm::dvec3(v));
}
