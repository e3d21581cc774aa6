// The cursor pick's depth read: a square of the offscreen depth round the
// cursor, copied into the pick texture and read back. GL thread only.

#include <algorithm>
#include <cmath>

#include <epoxy/gl.h>

#include "render/OpenGLRenderer.h"

bool OpenGLRenderer::findClosestCursorPoint(int x, int y, double* out) {
    const int n = pickSize;
    const int h = n / 2;
    const int width = offscreenViewport[2], height = offscreenViewport[3];
    const int cx = std::clamp(x, 0, std::max(width, 0));
    const int cy = std::clamp(height - y, 0, std::max(height, 0));
    out[0] = cx;
    out[1] = cy;
    out[2] = 1.0;
    // No frame drawn yet, or the host's context lost the target: nothing to read.
    if (framebuffer == NO_NAME || !glIsFramebuffer(framebuffer) || depthTexture == NO_NAME) return false;

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // The blend pass may have detached it.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depthTexture, 0);
    if (pickTexture == NO_NAME || !glIsTexture(pickTexture)) {
        glGenTextures(1, &pickTexture);
        glBindTexture(GL_TEXTURE_2D, pickTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32, n, n, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    } else {
        glBindTexture(GL_TEXTURE_2D, pickTexture);
    }
    // What the GL copies for pixels outside the target is undefined: every
    // pixel starts as "nothing here" and only the part of the square inside
    // the target is copied over it, so no earlier pick's depths remain.
    std::fill(pickDepth, pickDepth + pickCount, 1.0f);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, n, n, GL_DEPTH_COMPONENT, GL_FLOAT, pickDepth);
    const int left = cx - h, bottom = cy - h;
    const int x0 = std::max(left, 0), y0 = std::max(bottom, 0);
    const int x1 = std::min(left + n, width), y1 = std::min(bottom + n, height);
    if (x1 > x0 && y1 > y0) glCopyTexSubImage2D(GL_TEXTURE_2D, 0, x0 - left, y0 - bottom, x0, y0, x1 - x0, y1 - y0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, pickDepth);
    glBindTexture(GL_TEXTURE_2D, 0);

    // Column by column, row by row: of equally near pixels the smaller
    // column, then the smaller row, wins.
    float best = 9999.0f;
    int bestI = -1, bestJ = -1;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            if (!(pickDepth[j * n + i] < 1.0f)) continue;
            const float di = float(i - h), dj = float(j - h);
            const float distance = std::sqrt(di * di + dj * dj);
            if (distance < best) {
                best = distance;
                bestI = i;
                bestJ = j;
            }
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    if (bestI < 0) return false;
    out[0] = cx + bestI - h;
    out[1] = cy + bestJ - h;
    out[2] = pickDepth[bestJ * n + bestI];
    return true;
}
