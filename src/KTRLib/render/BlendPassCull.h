#pragma once
// Early culling for the blend pass of smooth, opaque clouds. That pass
// discards every fragment lying more than a tenth of the cloud's scale
// behind the pre-pass depth; a software rasteriser shades each such
// fragment before discarding it. This keeps a depth texture of the
// offscreen size holding, per pixel, a depth just past the farthest
// fragment the pass keeps (the cull program of ShaderSources.h writes it
// from the pre-pass depth), and lets the pass test against it early with
// depth writes off. Only fragments the pass would discard are culled, so
// the picture is the same with or without it.
//
// Threads: the renderer's member; host GL thread only.

class BlendPassCull {
public:
    static constexpr unsigned int NO_NAME = 0xFFFFFFFFu;

    // Takes over the linked cull program and a depth texture of the
    // offscreen size, objects of the current context.
    void create(unsigned int program, unsigned int depthTexture);
    // Deletes both; only from the context that made them.
    void release();
    // The pre-pass depth is about to be rewritten: the bound is stale.
    void invalidate() { built = false; }
    // In the blend pass with the offscreen framebuffer bound and the
    // pre-pass depth on texture unit 1: builds the bound for a cloud of this
    // scale when it does not exist yet, attaches it and turns the early test
    // on. Leaves the current program and vertex array changed. False, with
    // nothing changed, when near, far or scale make the bound unsound.
    bool begin(float scale, float near, float far, unsigned int vertexArray);
    // Back to the blend pass's own state: no depth attachment, depth test
    // off, depth writes on.
    void end();

private:
    unsigned int program = NO_NAME;
    unsigned int texture = NO_NAME;
    int depthUnit = -1;
    int nearAt = -1;
    int farAt = -1;
    int reachAt = -1;
    int slackAt = -1;
    int zSlackAt = -1;
    // What the bound in the texture was built for, this frame.
    bool built = false;
    float builtScale = 0.0f;
    float builtNear = 0.0f;
    float builtFar = 0.0f;
};
