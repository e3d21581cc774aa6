// The exported C interface of libFerroxEngine.
//
// Every function here may be called from any host thread unless its comment
// says otherwise; render and findClosestPoint must run on the thread that
// owns the host's OpenGL context. No C++ exception ever leaves a function.
// Clouds are addressed by the id their loader returned; an id that no open
// cloud holds makes a call do nothing and return its zero value.
#ifndef FERROX_ENGINE_H
#define FERROX_ENGINE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(FERROX_BUILDING_ENGINE)
#define FERROX_API __attribute__((visibility("default")))
#else
#define FERROX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- lifecycle ------------------------------------------------------------
// The engine state is built when the library loads; initEngine only answers.
FERROX_API int initEngine(void);
// Aborts a running upload, closes every cloud, then closes and joins the
// processing, disk, build and camera pools. A second call prints the same
// lines and returns at once.
FERROX_API void shutdownEngine(void);
// Aborts a running upload and closes every open cloud; the engine stays usable.
FERROX_API void reset(void);

// ---- loading and closing --------------------------------------------------
// Opens a local .ktr file (version 17 or 18) or a KXM voxel model by its path and returns the
// lowest free id, or -1 (the reason is printed). A file that another open
// cloud already holds, or that cannot be written, opens read-only.
FERROX_API int loadPointCloudFile(const wchar_t* path);
// Drops the cloud's pending loads and data and frees its id; its GL buffers
// are deleted by the next render. Raises pointCloudsChanged in every case.
FERROX_API void closePointCloud(int id);
// Disabled clouds are skipped by the camera job, rendering, picking and
// selection. Raises pointCloudsChanged in every case.
FERROX_API void setEnabled(int id, bool enabled);
// Raised by loads, closes, setEnabled, edits, undo and redo; the engine
// never reads or clears it.
FERROX_API extern bool pointCloudsChanged;

// ---- header ---------------------------------------------------------------
// Writes the cloud's 124 header bytes into out.
FERROX_API void getHeader(int id, char* out);
// Replaces the header in memory and at byte 0 of the file, unless the cloud
// is read-only. The tree is not rebuilt: the values count from the next
// opening.
FERROX_API void setHeader(int id, const char* header);
FERROX_API int getVersion(int id);
FERROX_API long long getReserved(int id);
// Returns the header's changed flag and clears it.
FERROX_API bool headerChanged(int id);

// ---- per-cloud settings and queries ---------------------------------------
// Sets every render setting but hideSelectedPoints. Note the order of the
// floating arguments: range and strength come before resolution.
FERROX_API void setPointCloudProperties(int id, int detail, int rgb, bool smoothing, bool useLasColours,
                                        bool ignoreClipBox, float pointSize, float pointRatioFactor, float red,
                                        float green, float blue, float brightness, float contrast, float opacity,
                                        float range, float strength, float resolution);
FERROX_API void setHideSelectedPoints(int id, bool hide);
// The model matrix, 16 doubles column-major; the scale still applies.
FERROX_API void setPointCloudPosition(int id, const double matrix[16]);
// Scales all three axes about the cloud's origin.
FERROX_API void setScale(int id, double scale);
// Masked clouds are left out of selection and editing.
FERROX_API void setMask(int id, bool mask);
// The root box's minimum and maximum corners in world coordinates, each
// transformed as it is (not re-sorted).
FERROX_API void getBoundingBox(int id, double out[6]);
// The header's bounds as stored in the file.
FERROX_API void getOrigin(int id, double out[6]);
// Points now in the tree (deleted points no longer count).
FERROX_API long long getPointCount(int id);
FERROX_API int getNodeCount(int id);

// ---- tree and node queries ------------------------------------------------
// Writes 3 bytes per node in pre-order (flags, point count little-endian);
// size out as getNodeCount x 3.
FERROX_API void getTreeStructure(int id, char* out);
// Writes 3 doubles and 5 attribute bytes (R, G, B, intensity, class) per
// point of the node, in the cloud's own coordinates or, with toWorld, in
// world coordinates; returns the number of points (size the buffers from
// getNodePointCount). 0 for an unknown cloud or node, or unreadable data.
FERROX_API int getNodePoints(double* xyz, unsigned char* attributes, int id, int nodeIndex, bool toWorld);
// The node's point count, 0 to 65535.
FERROX_API int getNodePointCount(int id, int nodeIndex);
// Writes 1 at out[i] for every selected point i (other bytes untouched) and
// returns the number of selected points.
FERROX_API int getNodeSelections(char* out, int id, int nodeIndex);

// ---- camera and cache callback --------------------------------------------
// Stores the camera of a window (0 to 7; other windows are ignored) and
// queues that window's camera job, replacing one that still waits. Matrices
// are column-major, eye in world coordinates, viewSize in pixels, fov the
// full field of view in degrees. With waitForCache it returns only when the
// camera jobs and the loads they queued are done.
FERROX_API void setCamera(int window, const double view[16], const double projection[16], const double eye[3],
                          int viewSize, bool waitForCache, double fov);
// Whether a node's bounding sphere meets the frustum of projection x view x
// the cloud's model transformation; false for an unknown cloud or node.
FERROX_API bool isNodeInFrustum(int id, int nodeIndex, const double view[16], const double projection[16]);
// Forgets a window in every open cloud: no node stays visible in it and its
// waiting loads are dropped. Loaded data stays until its nodes are unloaded.
FERROX_API void unregisterWindow(int window);
// Told of every node load (loaded true, 20-byte vertices: x, y, z float32
// relative to the node minimum, R, G, B, intensity, class, selected, 2
// unused) and of every unload of a loaded node (loaded false, vertices
// null). Runs on an engine thread with the node locked: it must not call
// back into the engine for that node, and the vertices are valid only during
// the call. A null callback is ignored; a registered one stays.
typedef void (*FerroxCacheCallback)(bool loaded, unsigned long long nodeIndex, unsigned char* vertices,
                                    int pointCount, double minX, double minY, double minZ);
FERROX_API void registerCacheCallback(FerroxCacheCallback callback);

// ---- rendering, clip box, plane shader, class colours, screenshots --------
// Render camera of the next frames: window 0-7, column-major view and
// projection, the offscreen target's and the host area's x, y, width and
// height, lighting (0 none, 1 from depth normals, 2 lighting only) and the
// light direction in world coordinates. Stays in force until the next call.
FERROX_API void setRenderCamera(int window, const double view[16], const double projection[16],
                                const int offscreenViewport[4], const int onscreenViewport[4], int lightState,
                                const float lightDirection[3]);
// While on, every frame also draws point nodes that lie in the frustum but
// were not chosen by the level of detail, re-uploading what it draws.
FERROX_API void setForceRender(bool force);
// Draws every enabled cloud into the offscreen target and composites it over
// the framebuffer bound at the call. GL thread only: the host's context must
// be current (OpenGL 4.1 core).
FERROX_API void render(void);
// Writes the next frame's offscreen image (before the composite) as a plain
// PPM at path; a later request before that frame replaces the path.
FERROX_API void savePPMImage(const wchar_t* path);
// Sets and switches on the clip box for the next render: 36 doubles, the
// faces +X, +Y, +Z, -X, -Y, -Z, each an outward normal then a point on the
// face; rgba on the scale 0..255. Mode 0 hides points outside, 1 only tints,
// 2 hides outside and draws an edge band; other modes only cull nodes.
FERROX_API void activateClipBox(const double planes[36], const float rgba[4], int mode);
// Sets and switches on the plane shader for the next render. repeat: 0 clamp,
// 1 band only, 2 repeat.
FERROX_API void activateShader(const double planeNormal[3], const double pointOnPlane[3], float blend, float offset,
                               float shadDist, int repeat, bool hue, const float colour1[3], const float colour2[3],
                               const float colour3[3]);
// 256 entries of R, G, B, A, class 0 first; an A other than 0 hides the class.
FERROX_API void setLasClassifications(const unsigned char table[1024]);

// ---- network streaming ----------------------------------------------------
// Opens a cloud streamed from a point-cloud server: url is
// scheme://host:port/path with scheme http or https and an explicit port.
// The server is asked for "?info" and "?tree" now (the engine waits at most
// a few seconds for a silent server) and for "?node=i" as nodes come into
// view. Returns the lowest free id, or -1 (the reason is printed). A
// streamed cloud is read-only.
FERROX_API int loadPointCloudNetwork(const wchar_t* url);

// ---- building -------------------------------------------------------------
// Starts a build of a KTR file at path (UTF-32) from points inside bounds
// (min x, y, z, max x, y, z), discarding any earlier build. pointCount only
// sizes the files at first; they grow as needed. type 0 (or negative)
// builds version 17, type 1 version 18; type 2 builds a KXM voxel model with
// leaf colours and 3 or above one without, of voxels no larger than
// voxelSize (finite, positive and at most 256 halvings of the box, whose
// bounds must not be flat). False when the files cannot be made or a voxel
// build is refused.
FERROX_API bool createKTR(const wchar_t* path, const double bounds[6], long long pointCount, int type,
                          float voxelSize);
// Feeds count points: xyz 3 doubles a point, attributes 5 bytes a point (R,
// G, B, intensity, class). May be called from several threads at once.
// False without a build that still collects points.
FERROX_API bool addPoints(const double* xyz, const char* attributes, int count);
// Queues the compile and the writing of the file and returns at once;
// ignored while a build job is queued or running.
FERROX_API void indexKTR(double noiseRadius, double cell, double duplicateRadius, double quantum);
// which 0: accepted points; 1: compile progress; other: the stage (0 idle,
// 1 compiling, 2 finalising).
FERROX_API long long getKTRProgress(int which);
// Abandons the build (waiting for a running compile to stop).
FERROX_API void cancelKTR(void);

// ---- voxel models ---------------------------------------------------------
// A KXM voxel model opens with loadPointCloudFile and draws as lit cubes;
// getPointCount answers its node count, getTreeStructure writes the model
// image (size out from getReserved). The node count of the model opened last:
FERROX_API extern int TOTAL_NODES;

#ifdef __cplusplus
}
#endif

#endif
