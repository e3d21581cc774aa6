#include "render/BlendPassCull.h"

#include <cmath>

#include <epoxy/gl.h>

namespace {

// Slack of the bound, in distance (relative) and in window depth. The
// point program's test loses a few units in the last place of far + near
// where it turns window depth into distance, which is 2^-22 (far + near) /
// (far - near) in window depth; the depth buffer's own step is at most
// 2^-24. Both slacks are many times those.
constexpr float RELATIVE_SLACK = 1.0f / 1024.0f;
double windowSlack(double near, double far) {
    return std::ldexp(1.0, -19) * (far + near) / (far - near) + std::ldexp(1.0, -20);
}

}  // namespace

void BlendPassCull::create(unsigned int linked, unsigned int depthTexture) {
    program = linked;
    texture = depthTexture;
    depthUnit = glGetUniformLocation(program, "depth");
    nearAt = glGetUniformLocation(program, "near");
    farAt = glGetUniformLocation(program, "far");
    reachAt = glGetUniformLocation(program, "reach");
    slackAt = glGetUniformLocation(program, "slack");
    zSlackAt = glGetUniformLocation(program, "zSlack");
    built = false;
}

void BlendPassCull::release() {
    if (program != NO_NAME) glDeleteProgram(program);
    if (texture != NO_NAME) glDeleteTextures(1, &texture);
    program = NO_NAME;
    texture = NO_NAME;
    built = false;
}

bool BlendPassCull::begin(float scale, float near, float far, unsigned int vertexArray) {
    if (program == NO_NAME || texture == NO_NAME) return false;
    // Outside these the point program's distances are not monotonic in
    // depth (or not numbers), and no bound is sound.
    if (!(scale > 0.0f) || !std::isfinite(scale) || !(near > 0.0f) || !(far > near) || !std::isfinite(far))
        return false;
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
    glEnable(GL_DEPTH_TEST);
    if (!built || scale != builtScale || near != builtNear || far != builtFar) {
        glDisable(GL_BLEND);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthFunc(GL_ALWAYS);
        glDepthMask(GL_TRUE);
        glUseProgram(program);
        glUniform1i(depthUnit, 1);
        glUniform1f(nearAt, near);
        glUniform1f(farAt, far);
        glUniform1f(reachAt, 0.1f * scale);
        glUniform1f(slackAt, RELATIVE_SLACK);
        glUniform1f(zSlackAt, static_cast<float>(windowSlack(near, far)));
        glBindVertexArray(vertexArray);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glEnable(GL_BLEND);
        built = true;
        builtScale = scale;
        builtNear = near;
        builtFar = far;
    }
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
    return true;
}

void BlendPassCull::end() {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
}
