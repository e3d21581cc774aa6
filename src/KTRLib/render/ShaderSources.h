#pragma once
// The GLSL 410 sources of the renderer's two programs: the point program
// (`vs`, `fs`), which draws point vertices and voxel instances into the
// offscreen target, and the composite program (`quad_vs`, `quad_fs`), which
// draws that target into the host's framebuffer.
//
// The point program is also compiled in leaner variants that draw
// exactly the same pixels where they are used. A software rasteriser runs
// every branch of a shader masked for every vertex, and cannot test depth
// early when a fragment stage may discard, so unused features cost there:
// - LEAN leaves out the plane shader and the clip test (used when neither
//   is on for the cloud);
// - PLAIN (with LEAN) is the common case: pass 0, no smoothing, opacity
//   100, points only. Hidden points are moved out of the clip volume
//   instead of being discarded, and the fragment stage only writes colour;
// - PREPASS (with LEAN) is the depth pre-pass, where only the position,
//   the size and the discards matter;
// - OPAQUE (with LEAN) is the blend pass of a cloud of opacity 100; the
//   cull program below lets it skip early what it would discard.
//
// The texts are constant arrays so that the globals `vs`, `fs`, `quad_vs` and
// `quad_fs` (defined with the other engine globals) are constant-initialised:
// the renderer, built later at load, copies them.

namespace ShaderSources {

inline constexpr char pointVertex[] = R"GLSL(#version 410 core
precision highp float;
precision highp int;

in vec3 pos;
in vec4 color;
in vec2 inAttribute;
in vec3 voffset;
in vec3 vscale;

uniform mat4 mvMatrix;
uniform mat4 viewMatrix;
uniform mat4 projectionMatrix;
uniform float pointSize;
uniform float pointRatio;
uniform int smoothing;
uniform float resolution;
uniform int rgb;
uniform float red;
uniform float green;
uniform float blue;
uniform float brightness;
uniform float contrast;
uniform int hideSelectedPoints;
uniform int useLasColours;
uniform vec4 lasColours[256];
uniform int lightState;
uniform int doClip;
uniform vec4 clipPlanes[6];
uniform vec4 clipColour;
uniform int shader;
uniform vec4 planeNormal;
uniform vec4 pointOnPlane;
uniform float offset;
uniform float shadDist;
uniform int repeat;
uniform int hue;
uniform vec3 colour1;
uniform vec3 colour2;
uniform vec3 colour3;
uniform float blend;

out vec4 ocolor;
out float hidden;

// Hue to RGB at full saturation and value; a hue of 1.0 wraps to red.
vec3 hsv(float h) {
    float h6 = mod(6.0 * h, 6.0);
    float x = 1.0 - abs(mod(h6, 2.0) - 1.0);
    if (h6 >= 0.0 && h6 < 1.0) return vec3(1.0, x, 0.0);
    if (h6 >= 1.0 && h6 < 2.0) return vec3(x, 1.0, 0.0);
    if (h6 >= 2.0 && h6 < 3.0) return vec3(0.0, 1.0, x);
    if (h6 >= 3.0 && h6 < 4.0) return vec3(0.0, x, 1.0);
    if (h6 >= 4.0 && h6 < 5.0) return vec3(x, 0.0, 1.0);
    if (h6 >= 5.0 && h6 < 6.0) return vec3(1.0, 0.0, x);
    return vec3(0.0);
}

#ifndef LEAN
// Colour by signed distance from the plane, in eye space.
vec3 planeShade(vec4 e, vec3 own) {
    vec4 n = viewMatrix * planeNormal;
    vec4 q = viewMatrix * pointOnPlane;
    float d = (dot(n, e) - dot(n, q)) / length(n) - offset;
    if (repeat == 0) d = clamp(d, 0.0, shadDist);
    float t = clamp(abs(d) / shadDist, 0.0, 1.0);
    if (repeat == 2) t = clamp(mod(abs(d), shadDist) / shadDist, 0.0, 1.0);
    vec3 f;
    if (hue == 1) {
        f = hsv(0.85 * t);
    } else {
        float p1 = 1.0 - min(2.0 * t, 1.0);
        float p2 = t <= 0.5 ? min(1.0, 2.0 * t) : min(1.0, 2.0 * (1.0 - t));
        float p3 = max(0.0, 2.0 * (t - 0.5));
        f = colour1 * p1 + colour2 * p2 + colour3 * p3;
    }
    if (repeat == 1 && (d < 0.0 || d > shadDist)) f = own;
    return f * (1.0 - blend) + own * blend;
}
#endif

// Outside every clip plane: a point placed here makes no fragment.
const vec4 NOWHERE = vec4(0.0, 0.0, 2.0, 1.0);

void main() {
    int c = int(inAttribute.x);
    bool s = inAttribute.y == 1.0;
    gl_PointSize = pointSize;
    hidden = lasColours[c].a != 0.0 ? 1.0 : 0.0;

    vec4 p = vec4(pos, 1.0);
    if (vscale.x != 0.0) p = vec4(pos * vscale + voffset, 1.0);
    // Snapping in node coordinates: the grid starts at each node's box minimum.
    if (resolution > 0.0) p.xyz = vec3(ivec3(p.xyz / resolution)) * resolution;

    vec4 e = mvMatrix * p;
    gl_Position = projectionMatrix * e;
    ocolor = vec4(0.0);
    if (s && hideSelectedPoints == 1) {
        hidden = 1.0;
#ifdef PLAIN
        gl_Position = NOWHERE;
#endif
        return;
    }
#ifdef PLAIN
    if (hidden > 0.0) gl_Position = NOWHERE;
#else
    if (smoothing > 0) gl_PointSize = min(max(pointSize * pointRatio * 10.0 / (-e.z), 1.5 * pointSize), 200.0);
#endif
#ifdef PREPASS
    // Colour writes are off in the pre-pass: the colour is never seen.
    return;
#endif

    vec4 o = color;
    if (useLasColours == 1) o.rgb = lasColours[c].rgb;
    if (rgb == 0) {
        o = vec4(o.a);
    } else if (rgb == 2) {
        o = vec4(hsv(o.a), o.a);
    }
    o.r += red / 100.0;
    o.g += green / 100.0;
    o.b += blue / 100.0;
    o.rgb = (o.rgb - 0.5) * ((contrast + 100.0) / 100.0) + 0.5;
    o.rgb += brightness / 100.0 / 3.0;

#ifndef LEAN
    if (shader == 1) o.rgb = planeShade(e, o.rgb);

    if (doClip > 0 && doClip < 4) {
        float di[6];
        bool inside = true;
        for (int i = 0; i < 6; ++i) {
            di[i] = dot(p, clipPlanes[i]);
            if (!(di[i] > 0.0)) inside = false;
        }
        if (inside) {
            o.rgb = o.rgb * (1.0 - clipColour.a) + clipColour.rgb * clipColour.a;
            if (doClip == 3) {
                // An edge band along every face that widens with distance.
                float r = length(e.xyz) / 500.0;
                for (int i = 0; i < 6; ++i) {
                    if (di[i] < r) o = clipColour;
                }
            }
        } else if (doClip != 2) {
            hidden = 1.0;
        }
    }
#endif

    if (lightState == 2) o.rgb = vec3(0.0);
    if (s) o.rgb = vec3(0.3, 1.0, 0.3);
    ocolor = o;
}
)GLSL";

inline constexpr char pointFragment[] = R"GLSL(#version 410 core
precision highp float;
precision highp int;

in vec4 ocolor;
in float hidden;

uniform sampler2D depth;
uniform float width;
uniform float height;
uniform float near;
uniform float far;
uniform int filtee;
uniform int smoothing;
uniform float opacity;
uniform float scale;
uniform float range;
uniform float strength;

layout(location = 0) out vec4 fragColour;

float lin(float x) { return 2.0 * near / (far + near - x * (far - near)); }
float dist(float x) { return near + (far - near) * lin(x); }

void main() {
#if defined(PLAIN)
    fragColour = vec4(ocolor.rgb, 1.0);
#elif defined(PREPASS)
    // Only depth is written in the pre-pass: only the discards matter.
    if (hidden > 0.0) discard;
    if (smoothing != 0 && length(gl_PointCoord - vec2(0.5)) > 0.5) discard;
    fragColour = vec4(ocolor.rgb, 1.0);
#else
    if (hidden > 0.0) discard;
    // The fragment's depth is its own window depth (left implicit, which
    // is the same value).
    float z = gl_FragCoord.z;
    vec2 u = gl_FragCoord.xy / vec2(width, height);
    float l = length(gl_PointCoord - vec2(0.5));
    vec4 colour = vec4(ocolor.rgb, 1.0);
#ifndef OPAQUE
    if (opacity != 100.0) {
        // Weight by how far the fragment lies behind the pre-pass depth.
        float diff = clamp((dist(z) - dist(texture(depth, u).r)) / range, 0.1, 1.0) / scale;
        float k = smoothing != 0 ? 2.0 * l : 0.5;
        colour.a = clamp(1.0 - k - diff, 0.01, 1.0);
        colour /= strength;
    }
#endif
    if (smoothing != 0) {
        if (l > 0.5) discard;
        if (filtee == 1 && opacity == 100.0) {
            float D = dist(texture(depth, u).r) / scale + 0.1;
            float F = dist(z) / scale;
            if (F > D) discard;
            colour *= (D - F) * 10.0 + 1.0 - l / 0.5;
        }
    }
    fragColour = colour;
#endif
}
)GLSL";

inline constexpr char quadVertex[] = R"GLSL(#version 410 core
precision highp float;
precision highp int;

in vec2 position;
in vec2 texcoord;
out vec2 u;

void main() {
    u = texcoord;
    gl_Position = vec4(position, 0.0, 1.0);
}
)GLSL";

inline constexpr char quadFragment[] = R"GLSL(#version 410 core
precision highp float;
precision highp int;

in vec2 u;

uniform sampler2D rgb;
uniform sampler2D depth;
uniform float width;
uniform float height;
uniform float zNear;
uniform float zFar;
uniform int lightState = 0;
uniform vec3 lightDir;

layout(location = 0) out vec4 fragColour;

float lin(vec2 v) { return 2.0 * zNear / (zFar + zNear - texture(depth, v).r * (zFar - zNear)); }

void main() {
    float d = texture(depth, u).r;
    // Cleared (1) or never written (0): no point was drawn here.
    if (d == 1.0 || d == 0.0) discard;
    gl_FragDepth = d;
    vec4 c = texture(rgb, u);
    // The additive pass can round a weak splat's alpha to 0 while its depth
    // exists: keep the colour undivided rather than make NaN.
    if (c.a > 0.0) c.rgb = c.rgb / c.a;
    if (lightState != 0) {
        float dx = 1.0 / width;
        float dy = 1.0 / height;
        float m = lin(u);
        float a = lin(u + vec2(dx, dy));
        float b = lin(u + vec2(-dx, dy));
        float g = lin(u + vec2(dx, -dy));
        float h = lin(u + vec2(-dx, -dy));
        int same = int(a == m) + int(b == m) + int(g == m) + int(h == m);
        if (same >= 2) {
            a = m;
            b = m;
            g = m;
            h = m;
        }
        // Both slopes run across x: along the row above and the row below.
        vec3 N = vec3((a - b) / (2.0 * dx), (g - h) / (2.0 * dy), m);
        float L = dot(normalize(N), normalize(lightDir));
        if (lightState == 2 && c.rgb == vec3(0.0)) {
            c.rgb = vec3(L);
        } else {
            c.rgb = (c.rgb + 2.0 * c.rgb * (L + 0.3)) / 3.0;
        }
    }
    fragColour = c;
}
)GLSL";

// The blend pass of a smooth, opaque cloud discards every fragment that
// lies more than a tenth of the cloud's scale behind the pre-pass depth. A
// software rasteriser shades each of those fragments before it discards
// it, so this program first writes, per pixel, a depth just past that limit
// into a depth buffer of its own; the blend pass then tests against it
// early. The limit is widened (relative `slack` in distance, then `zSlack`
// in window depth) well beyond the rounding of the point program's own
// test, so only fragments that test would discard are culled: the picture
// stays exactly the same.
inline constexpr char cullVertex[] = R"GLSL(#version 410 core
// One triangle over the whole viewport, without vertex data.
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)GLSL";

inline constexpr char cullFragment[] = R"GLSL(#version 410 core
precision highp float;

uniform sampler2D depth;
uniform float near;
uniform float far;
uniform float reach;
uniform float slack;
uniform float zSlack;

// The point program's own expressions, so that d gives the same distance.
float lin(float x) { return 2.0 * near / (far + near - x * (far - near)); }
float dist(float x) { return near + (far - near) * lin(x); }

void main() {
    float d = texelFetch(depth, ivec2(gl_FragCoord.xy), 0).r;
    float t = (dist(d) + reach) * (1.0 + slack);
    // The window depth at distance t: dist() solved for x. At or past the
    // far plane, or not a number: cull nothing.
    float x = 1.0;
    if (t > near) x = (far + near - 2.0 * near * (far - near) / (t - near)) / (far - near) + zSlack;
    gl_FragDepth = x < 1.0 ? x : 1.0;
}
)GLSL";

}  // namespace ShaderSources

// The engine's four source strings; the renderer copies them when built.
extern const char* vs;
extern const char* fs;
extern const char* quad_vs;
extern const char* quad_fs;
