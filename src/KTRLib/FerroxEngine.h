// The exported C interface of libFerroxEngine.
//
// Every function here may be called from any host thread unless its comment
// says otherwise; render and findClosestPoint must run on the thread that
// owns the host's OpenGL context. No C++ exception ever leaves a function.
// Clouds are addressed by the id their loader returned; an id that no open
// cloud holds makes a call do nothing and return its zero value.
//
// A child process forked without exec makes no engine call: a fork copies
// none of the engine's worker threads and may copy locks that a parent
// thread held. Every function called there returns at once with its zero or
// failure value (-1 for the openings, loginNimbrel, findClosestPoint and
// findWorldPoint; 1 for getNimbrelTier; an empty text for listNimbrelFiles;
// 0 for initEngine) and prints "Engine calls are refused in a child process
// forked without exec" on standard output. Such a child may exit, or return
// from main, at any moment: its exit ends at once with its own status and
// removes none of its parent's files. This holds however the child was made
// (fork, _Fork, the raw fork system call): a child is known by its process
// id. Its exit runs no cleanup of the engine that takes a lock, nor the TLS
// library's (the engine loads it without its exit handler and cleans up
// itself, in the parent only). Not covered: locks held at the fork by the
// C library (after _Fork or the raw call, which skip its own fork
// handling), by a sanitizer's runtime, by other libraries or by the host's
// own code; and the TLS library's exit cleanup when the host initialised
// that library before the engine loaded. A child that needs the engine is
// started anew (exec).
//
// Include it from C++11 or later, or from C11 or later: C hosts see the
// voxel progress counters as _Atomic int, which C99 lacks (gcc -std=c99
// -pedantic warns about them).
#ifndef FERROX_ENGINE_H
#define FERROX_ENGINE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
#include <string>
#endif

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
// Aborts a running upload (waiting for it to stop), closes every cloud, then
// closes and joins the processing, disk, build and camera pools. Every remote
// request of the engine ends within about a second meanwhile. A second
// call prints the same lines and returns at once.
FERROX_API void shutdownEngine(void);
// Aborts a running upload, waits for it to stop, and closes every open
// cloud; the engine stays usable. Every remote request of the engine (on any
// thread) ends within about a second meanwhile, so no server holds it; a
// cloud being opened on another thread fails, and sends nothing more.
FERROX_API void reset(void);

// ---- loading and closing --------------------------------------------------
// Opens a local .ktr file (version 17 or 18) or a KXM voxel model by its path and returns the
// lowest free id, or -1 (the reason is printed). A file that another open
// cloud already holds, or that cannot be written, opens read-only, and so
// does one that another program holds locked for longer than a few seconds
// (a reader stopped while it reads, or stuck in its host's code); the
// wait holds no engine lock, so other calls and frames go on. Edit only
// in the process that opened the file: a child forked without exec keeps
// none of its parent's edit locks, and makes no engine call. A tree
// whose nodes would need more memory than the node budget (by default a
// quarter of physical memory) is refused.
FERROX_API int loadPointCloudFile(const wchar_t* path);
// Drops the cloud's pending loads and data and frees its id; its GL buffers
// are deleted by the next render. Raises pointCloudsChanged in every case.
FERROX_API void closePointCloud(int id);
// Disabled clouds are skipped by the camera job, rendering, picking and
// selection. Raises pointCloudsChanged in every case.
FERROX_API void setEnabled(int id, bool enabled);
// Raised by loads, closes, setEnabled, deleteSelectedPoints,
// restorePointCloud, undo and redo; not by class values or painting, which
// change no point count. The engine never reads or clears it.
FERROX_API extern bool pointCloudsChanged;

// ---- header ---------------------------------------------------------------
#ifdef __cplusplus
}  // getHeader and setHeader have C++ linkage: hosts bind them by the names
   // that carry their parameter types (_Z9getHeaderiPc, _Z9setHeaderiPc).
// Writes the cloud's 124 header bytes into out. Beside a setHeader on another
// thread it gives, like the calls below, the old header or the new one whole.
FERROX_API void getHeader(int id, char* out);
// Replaces the header in memory and at byte 0 of the file, unless the cloud
// is read-only. The tree is not rebuilt: the values count from the next
// opening. The bytes are only read. Like an edit, it runs after the undo and
// redo queued before it, and never while another call writes a file.
FERROX_API void setHeader(int id, char* header);
extern "C" {
#endif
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
// size out as getNodeCount x 3. The counts are read counts, as
// getNodePointCount's (see getNodePoints).
FERROX_API void getTreeStructure(int id, char* out);
// Writes 3 doubles and 5 attribute bytes (R, G, B, intensity, class) per
// point of the node, in the cloud's own coordinates or, with toWorld, in
// world coordinates; returns the number of points. Size the buffers from
// the node's count as the calling thread last read it in this opening
// (getNodePointCount or getTreeStructure): no more points than that count
// are ever written, whatever counts other host threads read in between. A
// node that holds more by now (a restore or undo in this opening, another
// opening or another program since) is unreadable, 0, until this thread
// reads its count again; one that holds fewer writes fewer. A thread that
// has read no count of the node in this opening is held to the count last
// read by any thread (so a count handed from one thread to another bounds
// the other's reads, unless a third thread reads a newer count between);
// before any thread has read it, a node writes all its points. 0 for an
// unknown cloud or node, or unreadable data.
FERROX_API int getNodePoints(double* xyz, unsigned char* attributes, int id, int nodeIndex, bool toWorld);
// The node's point count, 0 to 65535.
FERROX_API int getNodePointCount(int id, int nodeIndex);
// Writes 1 at out[i] for every selected point i (other bytes untouched) and
// returns the number of selected points. Sized and bounded as
// getNodePoints: i stays below the count the calling thread last read, and
// a node that holds more by now writes nothing and gives 0 until the thread
// reads its count again.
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
// back into the engine for that node, nor make a call that reads or changes
// points (such calls wait for a queued undo or redo, which may be the thread
// that runs the callback, or may need the node); the vertices are valid only
// during the call. A null callback is ignored; a registered one stays.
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

// ---- picking --------------------------------------------------------------
// The point under offscreen pixel (x, y counted from the top) of the last
// rendered frame: reads the depth round it, turns the nearest covered pixel
// back into a world position and searches there (findWorldPoint). viewport
// is the offscreen viewport the frame was drawn with. GL thread only, after
// a render; returns the cloud id, or -1 (also before the first render).
// point: on entry point[3] is the largest distance accepted; on a hit
// point[0..2] receive the world position and point[3] the distance, and
// attributes the five bytes R, G, B, intensity, class. On a miss point[0..2]
// hold the pick's scratch values.
FERROX_API int findClosestPoint(const double view[16], const double projection[16], const int viewport[4], int x,
                                int y, double point[4], char attributes[5]);
// The loaded point of all enabled clouds nearest to a world position, among
// the points of nodes whose box holds the position (each cloud in its own
// coordinates), measured between the images under projection x view; the
// clip box, when on, hides the points outside it. Returns the cloud id or
// -1, writing point and attributes as findClosestPoint does (nothing on -1).
FERROX_API int findWorldPoint(const double view[16], const double projection[16], const double position[3],
                              double point[4], char attributes[5]);
// Copies the points of the nodes loaded and visible in a window: skips the
// first start points, writes at most max (none when max <= 0): 3 doubles in
// the cloud's own coordinates and 5 attribute bytes per point.
FERROX_API void getWindowPoints(int window, double* xyz, char* attributes, long long start, long long max);
// The points a window draws: loaded nodes visible in it, down to the first
// visible node without data on each path.
FERROX_API int getWindowPointCount(int window);

// ---- selection ------------------------------------------------------------
// Selection, editing and undo history run one call at a time: they share the
// point nodes' processing pool (each call waits for all of it) and the
// act-once filters, so each takes one engine-level mutex for its whole run,
// before the engine lock. A second host thread making such a call waits.
//
// The filtered calls (selectPointsByVolume, selectPointsByScreen,
// selectAllPoints) consume the filters the host switched on beforehand: at
// their end the clip box and the match are off, and after a volume or screen
// selection the point editor too. While the point editor is on, the points
// a selection reaches are painted instead of selected.
//
// volume, type 4 (sphere): centre x, y, z, radius, in world coordinates.
// type 15 (box): centre x, y, z, then per axis k = 1, 2, 3 its direction
// (any length, not zero) and its half extent: 15 doubles. A point on a face
// is inside. Other types select nothing. Spheres reach only clouds opened
// editable (a local file mapped writable); boxes reach every enabled,
// unmasked cloud.
FERROX_API void selectPointsByVolume(const double* volume, int type, bool deselect, bool outside);
// A lasso of count window pixels xy (x, y pairs, y from the top) in the
// viewport, with column-major view and projection; fewer than 3 select
// nothing. Reaches enabled, unmasked clouds opened editable.
FERROX_API void selectPointsByScreen(const double view[16], const double projection[16], const int viewport[4],
                                     const int* xy, int count, bool deselect, bool outside);
// Every point of the enabled, unmasked clouds (through the filters when any
// is on; then an active point editor paints instead and stays on).
FERROX_API void selectAllPoints(void);
// Empties the selection of every enabled cloud, masked ones too.
FERROX_API void clearSelectedPoints(void);
FERROX_API void invertSelectedPoints(void);
// Selected points of the enabled clouds.
FERROX_API long long getSelectedPointsCount(void);
// Pages through the selected points (clouds in list order, nodes in
// pre-order): skips the first start, writes at most max (none when max <= 0):
// 3 doubles in world coordinates and 5 attribute bytes (R, G, B, intensity,
// class) per point. Size xyz as max x 3 and attributes as max x 5.
FERROX_API void getSelectedPoints(double* xyz, char* attributes, long long start, long long max);
// The colour and intensity match of the next selection: points pass when
// each tested channel differs from the reference (R, G, B, intensity, class;
// the class is never compared) by at most 5 x its tolerance. Both flags
// false switch it off and keep the previous values.
FERROX_API void activateMatch(bool colour, bool intensity, const unsigned char reference[5], float colourTolerance,
                              float intensityTolerance);
// Switch the point editor on for the next selection: a colour tint (rgb,
// density and strength in percent), or brightness (mode 1) or contrast
// (mode 0) by amount / 2.
FERROX_API void activateColourProcess(const unsigned char rgb[3], int density, int strength);
FERROX_API void activateLuminanceProcess(int amount, int mode);

// ---- editing ----------------------------------------------------------------
// Edits change local files opened editable, in place; streamed clouds and
// second openings of a file never change. Like selection, one call at a time.
// A call that stops part way (a write refused, a full disk, or a node that a
// reader in another program holds for longer than a few seconds: the file
// is busy) puts back what it had written and says so: the files, counts
// and selections stay as they were before the call, which can be repeated.
//
// Removes the selected points of every enabled, unmasked cloud opened
// editable from its file (version 17 moves them behind the kept records,
// version 18 flags them deleted) and empties those selections (unless it
// stops part way). Raises
// pointCloudsChanged.
FERROX_API void deleteSelectedPoints(void);
// Brings back every deleted point of the cloud (enabled or not, masked or
// not); a cloud opened read-only is left as it is. Raises pointCloudsChanged,
// also for an id that no open cloud has.
FERROX_API void restorePointCloud(int id);
// Writes the class into the selected points of every enabled, unmasked cloud
// (version 18 files keep its low 4 bits), then empties the selections;
// a call that stops part way keeps them, for the class to be set again. Does
// not raise pointCloudsChanged.
FERROX_API void setLasValueOnSelectedPoints(unsigned char classValue);

// ---- undo history ---------------------------------------------------------
// Brackets an undoable edit: startHistoryRecording before it,
// stopHistoryRecording after it. type 0 records selection bits (selection
// calls), 1 point counts and deleted marks (deleting, restoring), 2 stored
// point bytes (class values, painting) into a backup file created inside
// backupFolder as "undo_" and a number; other types record nothing. A
// type-2 recording refuses further nodes (a shape selection or paint skips
// them) once 1 GiB or less would be left on the folder's volume. Starting
// again without stopping drops what was recorded.
FERROX_API void startHistoryRecording(const wchar_t* backupFolder, int type);
// True when the bracket recorded something and became an undo step (the
// redo steps are then dropped); false for nothing recorded, or for a type-2
// step that cannot give back every node the edit changed: its backup file
// could not be written in full, a node's points could not be read, or a
// class value, deletion or restore changed a node whose snapshot was
// refused for lack of budget (the step is dropped and a line printed). An
// edit that stopped and was put back (the file busy, a write refused)
// records nothing of that file, so a bracket around it alone answers false
// and leaves the undo and redo lists as they were.
FERROX_API bool stopHistoryRecording(void);
// Apply the newest undo (redo) step on the history's own thread and return
// at once; pointCloudsChanged is raised when it is done. Steps apply in the
// order of the calls, each finding its step when the ones before it are
// done: undo then redo at once redoes what the undo undid. One with no step
// to apply prints "Nothing to undo" ("Nothing to redo") on standard output
// and changes nothing. The calls that read
// or change points wait for it first (getPointCount, getTreeStructure,
// getNodePoints, getNodePointCount, getNodeSelections, the selection and
// editing calls, startHistoryRecording, stopHistoryRecording,
// clearHistory, setHeader, closePointCloud and reset), so a read right after
// undo shows the step undone, a redo after it finds the step to redo, and a
// close or reset after it finds the step applied before it clears the
// history. A step is applied whole or not at all;
// when not, a line on standard error says why and nothing changes: a step
// whose backup file is gone or shorter than its blocks is dropped from its
// list, a step whose inverse cannot be written (a full disk) stays where
// it was and may be applied once there is room; the other list is left as
// it was.
FERROX_API void undo(void);
FERROX_API void redo(void);
// Drops every undo and redo step and removes their backup files.
FERROX_API void clearHistory(void);

// ---- network streaming ----------------------------------------------------
// Opens a cloud streamed from a point-cloud server: url is
// scheme://host:port/path with scheme http or https and an explicit port.
// The server is asked for "?info" and "?tree" now (the engine waits at most
// a few seconds for a silent server) and for "?node=i" as nodes come into
// view. Returns the lowest free id, or -1 (the reason is printed). A
// streamed cloud is read-only.
FERROX_API int loadPointCloudNetwork(const wchar_t* url);

// ---- plain URL fetch ------------------------------------------------------
// The most body bytes getURLData writes: size out for at least this many.
#define FERROX_URL_DATA_MAX 112
// One GET of path (narrow, starting with "/") on host, an origin such as
// "https://example.com" or "http://127.0.0.1:8080" (narrow), with the body
// of the reply, whatever its status, copied into out: at most
// FERROX_URL_DATA_MAX bytes, no terminating NUL; reading stops there.
// Returns the number of bytes written; 0 (out untouched) for a null
// argument, an address that is not such an origin and path (any scheme but
// http and https), no reply, or an empty body. Takes no engine lock and needs
// no login; blocks its thread for at most about three seconds (a connect
// time-out of two), however slowly the server answers.
FERROX_API int getURLData(const char* host, const char* path, char* out);
// ---- cloud service ----------------------------------------------------------
// The Nimbrel cloud service (its API origin is the setting FERROX_CLOUD_API).
// None of these takes the engine lock; each waits at most a few seconds per
// request for the service. Strings are wide (UTF-32) and go on the wire as
// UTF-8.
// Logs in; product 0-5 (the desktop viewer passes 5). 0 logged in, 1 user
// name or password refused, 2 server error, -1 no usable reply (also for a
// product outside 0-5 or credentials holding control characters, which send
// nothing). Every attempt first logs out.
FERROX_API int loginNimbrel(const wchar_t* user, const wchar_t* password, int product);
// The account's storage used and limit in the service's unit; 0 when logged
// out or on failure. One reply serves both for 2 seconds.
FERROX_API long long getNimbrelStorage(void);
FERROX_API long long getNimbrelStorageLimit(void);
// The account's tier: 1 until the service answers another, which then stays
// until the next login.
FERROX_API int getNimbrelTier(void);
// Drops the service's connections (after waiting for requests in flight)
// and the cloud files' ranged-read connections; the login stays.
FERROX_API void resetNimbrelNetwork(void);
// The user's files as records "/name,LastModified,Size," one after the
// other; empty when logged out, when the account stores nothing or on
// failure (a list too large to keep, past 300,000 files' worth, says so on
// standard error, as does a reply whose list cannot be read at all). A file
// whose name or fields hold control characters or are not UTF-8, or whose
// entry is not JSON as the list needs it, is left out, with a message. The text belongs to the engine
// and stays valid until the next call. A slow service holds the call about
// 10 s, plus what its replies bring at 64 KiB/s (see README, Request bounds).
FERROX_API const wchar_t* listNimbrelFiles(void);
#ifdef __cplusplus
// The text listNimbrelFiles returns, as the engine keeps it: a C++ object,
// given C linkage so that it is exported under its plain name. One writer,
// listNimbrelFiles; a host reads it between its calls and never changes it.
FERROX_API extern std::wstring nimbrelFiles;
#endif
// Has the service e-mail a link to the file, valid for duration (the
// service's unit), to the address. Nothing is sent when no link could be had.
FERROX_API void emailNimbrelLink(const wchar_t* file, const wchar_t* email, int duration);
// Deletes the file from the user's storage; true when the service accepted it.
// The list it asks for afterwards is bounded as listNimbrelFiles is.
FERROX_API bool deleteNimbrelFile(const wchar_t* file);
// Opens a file of the user's cloud folder by its name (the service is asked
// for a signed URL first), or a text beginning "https://" (lower case) as
// the URL of the content server itself. The header and node table are read
// with ranged requests before the engine lock is taken, node blocks as they
// come into view, kept in memory for later reads. Returns the lowest free id,
// or -1: at once and without a message when no URL could be had (logged
// out, unknown file, service away), else with the reason printed. A cloud
// file is read-only.
FERROX_API int loadPointCloudNimbrel(const wchar_t* name);
// Starts uploading the local file at path into the user's storage, in the
// background; the file's name there is the path's last part. False (nothing
// started) when logged out, when the file cannot be opened, or while another
// upload runs.
FERROX_API bool uploadNimbrelFile(const wchar_t* path);
// Stops a running upload. An upload in parts stops within about a second and
// is aborted on the service; a file below 5,242,880 bytes, whose one request
// is already running, still goes up.
FERROX_API void abortNimbrelUpload(void);
// From 0 to 1; 1 once the upload has ended, whether it succeeded, failed or
// was aborted (the file list shows which).
FERROX_API float getNimbrelUploadProgress(void);

// ---- building -------------------------------------------------------------
// Starts a build of a KTR file at path (UTF-32) from points inside bounds
// (min x, y, z, max x, y, z), discarding any earlier build. pointCount only
// sizes the files at first; they grow as needed, taking disk space as they
// are written. type 0 (or negative) builds version 17, type 1 version 18;
// type 2 builds a KXM voxel model with leaf colours and 3 or above one
// without, of voxels no larger than voxelSize (finite, positive and at most
// 256 halvings of the box, whose bounds must not be flat). False (the reason
// is printed) when the files cannot be made, when path is the file of an
// open cloud (under any name), when a point build's bounds cannot be built
// to 0.0001 within a bounded tree depth (coordinates beyond about 5.5e11, or
// a box larger than about 27,000 km a side), or when a voxel build is
// refused; an existing file at path is then left as it was. The file is
// written under the name path + ".partial" (beside the scratch file, path +
// ".scratch") and takes the name path only when the build has finished: a
// file already at path stays as it was until then, and a build that is
// cancelled, replaced or fails removes only its own files. (A ".partial"
// file left by a killed process is no model; the next build to the same
// path replaces it.)
FERROX_API bool createKTR(const wchar_t* path, const double bounds[6], long long pointCount, int type,
                          float voxelSize);
// Feeds count points: xyz 3 doubles a point, attributes 5 bytes a point (R,
// G, B, intensity, class). May be called from several threads at once.
// False without a build that still collects points, when the build is
// cancelled, replaced or indexed while the call runs (the call stops early),
// or when the disk is full: the build is then discarded, its files removed.
FERROX_API bool addPoints(const double* xyz, const char* attributes, int count);
// Queues the compile and the writing of the file and returns at once;
// ignored while an earlier indexKTR's job is queued or running, that is
// while the stage is not 0.
FERROX_API void indexKTR(double noiseRadius, double cell, double duplicateRadius, double quantum);
// which 0: accepted points; 1: compile progress; 3: 1 when the last build
// failed (the disk filled up or memory ran out while feeding or compiling,
// the finished file could not take its name, or a voxel model counted no
// point: no file was written, output and scratch file are removed and a
// file already at the path is as it was), else 0; it is cleared by
// createKTR, and a cancelled build has not failed; other: the stage (0
// idle, 1 compiling, 2 finalising, 3 queued: from indexKTR until the job
// starts compiling). A build has ended when the stage is back to 0, and
// the next indexKTR is then taken; selector 3 tells a written file from a
// failed build.
FERROX_API long long getKTRProgress(int which);
// Abandons the build (waiting for a running compile to stop).
FERROX_API void cancelKTR(void);

// ---- collision ------------------------------------------------------------
// Both calls write hits as world x, y, z (three doubles each) into out,
// which the host sizes for 3 x maxPoints doubles, and return the number of
// hits (at most maxPoints). They wait for loads and closes to finish and
// return 0 for a null pointer, maxPoints below 1, an id that no enabled
// point cloud holds, or a voxel model.
// Points of cloud idA close to points of cloud idB (every 25th point of each
// node compared; at most one hit per pair of touching nodes). idA = idB gives 0.
FERROX_API long long doPointCloudCollision(int idA, int idB, int maxPoints, double* out);
// Points of cloud id (every 5th of each node) inside thin prisms around the
// triangles: nine doubles a triangle (three vertices x, y, z), taken to the
// world by matrix (16 doubles, column-major). Each prism reaches
// min(0.01 s, 0.1 s d) either side of its triangle's plane, s being the
// cloud's scale and d the largest distance from the triangle's centroid to
// a vertex. A point inside two prisms is a hit twice; triangles without area
// are skipped.
FERROX_API long long doMeshCollision(int id, int maxPoints, double* out, const double* triangles, int triangleCount,
                                     const double matrix[16]);
// ---- distance classification and surface analysis ------------------------
// Writes into the class byte of every point of every enabled cloud (masked
// ones too) that lies within maxDistance of a triangle's plane and over the
// triangle its distance from that plane: 0 on the plane up to 255 (15 in a
// version-18 file) at maxDistance. triangles: nine doubles a triangle, taken
// to the world by matrix (16 doubles, column-major). Blocks until done; does
// nothing for a null pointer or a maxDistance that is not finite and
// positive. Changes the files of writable local clouds.
FERROX_API void classifyPointsByDistance(const double* triangles, int triangleCount, const double matrix[16],
                                         double maxDistance);
// From another host thread: stops a running classification before its next
// node and returns once it has returned. Other work on the engine's pools
// goes on.
FERROX_API void abortPointsByDistance(void);
// Selects the points (enabled, unmasked clouds) within thickness / 1000 of
// the triangle's plane (nine doubles, world coordinates) and no further than
// that beyond its edges. With counts, adds to counts[0] the grid cells of
// side cell / 1000 under the triangle and to counts[1] those no selected
// point falls into (a grid of more than 10^8 cells counts nothing).
FERROX_API void selectPointsByTriangle(const double triangle[9], int counts[2], double thickness, double cell);
#ifdef __cplusplus
}
// C++ linkage, exported under their decorated names.
// The share of the triangles' cells (see selectPointsByTriangle) that hold a
// point; 0.0 when no cell was counted. The points stay selected.
FERROX_API double testSurface(double* triangles, int triangleCount, double thickness, double cell);
// out[4] = smallest, largest and mean distance of the points near the
// triangles from their planes, and the mean over the triangles of each
// one's standard deviation, in thousandths of the unit; {9999999999, 0, 0,
// 0} when no point is near. The last triangle's points stay selected.
FERROX_API void calculateErrors(double* triangles, int triangleCount, double thickness, double* out);
extern "C" {
#endif
// ---- voxel export ---------------------------------------------------------
// Writes the cloud as cubes of voxelSize (clamped to 0.01..1000; NaN counts
// as 0.01) over its own coordinates times scale, one cube per cell holding
// at least 11 points: format 0 an OBJ with a material file and a PNG texture
// beside it (named after the OBJ's name up to its first '.', spaces made
// '_'), 1 an NBT block schematic (colour, or intensity with grey), any other
// an ASCII STL. Runs on the calling thread until the files are written; an
// unknown id writes the format's empty file. An export fails, prints why on
// standard error and leaves none of the files it started (not even cut off
// or empty ones) for a scale that is not finite and positive, a grid of
// 2^62 cells or more, a schematic wider than 32767 cells or of more than
// 2^31-1 cells, a path that cannot be opened, and any file that cannot be
// written whole (a full disk). The files are written under their names plus
// ".partial" and renamed into place only once all are whole, each file one
// replaces kept as its name plus ".previous" until all are in place: a
// failed export leaves files already at those paths as they were (the
// message says so, or names what could not be put back). getVoxelExportResult
// tells the two apart.
FERROX_API void exportVoxelModel(int id, int format, const wchar_t* path, bool grey, double voxelSize,
                                 double scale);
// From 0 to about 1 while an export runs, 2.0 otherwise, for a failed export
// as for a finished one; any thread.
FERROX_API float getVoxelProgress(void);
// The schematic's block palette, 20 bytes an entry: the game's legacy block
// id and data value, and the colour (0 to 255) that a voxel's mean colour is
// matched against. Stone, sandstone, then white, orange, yellow, blue,
// brown, green, red and black stained clay; the first of equal matches wins.
#ifndef FERROX_BLOCK_COLOUR_DEFINED
#define FERROX_BLOCK_COLOUR_DEFINED
typedef struct BlockColour {
    int32_t blockId;
    int32_t data;
    float r, g, b;
} BlockColour;
#endif
FERROX_API extern const BlockColour blockList[10];
// How the last export ended: 1 its files were written whole, 0 it failed
// (see exportVoxelModel), -1 while an export runs and before the first one
// ends. Set before the progress returns to 2.0, so that a host polling from
// another thread reads the ended export's result once it sees 2.0; any thread.
FERROX_API int getVoxelExportResult(void);
// The counters behind getVoxelProgress, each 1 between exports: stages done
// and stages of the format (gathering is stage 0), items done and items of
// the current stage (nodes while gathering, then voxels or cells).
#ifdef __cplusplus
}
#include <atomic>
extern "C" {
FERROX_API extern std::atomic<int> voxelStageCount;
FERROX_API extern std::atomic<int> voxelStageLimit;
FERROX_API extern std::atomic<int> voxelProgressCount;
FERROX_API extern std::atomic<int> voxelProgressLimit;
#else
FERROX_API extern _Atomic int voxelStageCount;
FERROX_API extern _Atomic int voxelStageLimit;
FERROX_API extern _Atomic int voxelProgressCount;
FERROX_API extern _Atomic int voxelProgressLimit;
#endif
// ---- temporary point cache ------------------------------------------------
// For points whose extent is not known before they have all been seen:
// collect them in a file of 17-byte records (coordinates as floats relative
// to the first point), read their bounding box, start a build with
// createKTR, then rewindCache and transfer the blocks in the order they were
// added. Any host thread may call these; one cache exists at a time.
//
// Closes and deletes any earlier cache file and creates an empty one at
// path (UTF-32). False when the file cannot be created.
FERROX_API bool createTempCache(const wchar_t* path);
// Appends count points (xyz 3 doubles, attributes 5 bytes each: R, G, B,
// intensity, class) as the next block, also when count is 0. All or
// nothing: false, with nothing counted, without a cache file, after
// rewindCache, or when the write fails.
FERROX_API bool addCachePoints(const double* xyz, const char* attributes, int count);
// Points added since createTempCache.
FERROX_API unsigned long long getCacheCount(void);
// Makes the cache read-only and moves back to its first record.
FERROX_API void rewindCache(void);
// Feeds the next block's points, shifted by to - from, to addPoints in
// batches of up to 1,000,000. The block index only selects the count:
// records are read on from where the previous transfer stopped. True when
// every record was read and every batch taken (an empty block is true);
// false without a cache, for a block never added, when the build refused a
// batch, or when the file ended early or failed (only whole records read
// are passed on).
FERROX_API bool transferCachePoints(int block, const double from[3], const double to[3]);
// Note the order: min x, min of -z, min y, max x, max of -z, max y. Before
// any point: three times the largest double, then three times its negative.
FERROX_API void getCacheBoundingBox(double out[6]);
// Closes and deletes the cache file; true also when there is none. The
// count and bounding box stay until the next createTempCache.
FERROX_API bool closeTempCache(void);
// ---- voxel models ---------------------------------------------------------
// A KXM voxel model opens with loadPointCloudFile and draws as lit cubes;
// getPointCount answers its node count, getTreeStructure writes the model
// image (size out from getReserved). The node count of the model opened last:
FERROX_API extern int TOTAL_NODES;

#ifdef __cplusplus
}
#endif

#endif
