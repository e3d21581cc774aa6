#pragma once
// The list of open clouds and the engine lock.
//
// Lock: mutex_ is the engine lock, a reader/writer mutex over pointClouds
// and the clouds in it. The loaders hold it exclusively while a file's
// header and node table are read and the cloud is added; closePointCloud
// holds it exclusively only around the removal. Every other call that
// looks clouds up, the camera job and render hold it shared.
//
// deleteVboList: GL buffer names of closed clouds. closePointCloud fills
// it under the exclusive engine lock; render drains it on the GL thread
// under the shared engine lock. render is the only holder of the shared
// lock that touches it and only one thread (the one owning the GL context)
// calls render, so the two never overlap.
//
// loaded: the number of open clouds, changed only under the exclusive lock.
// pointCloudsChanged: a flag hosts poll and clear (exported); the engine
// only ever raises it, atomically (markPointCloudsChanged).

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "tree/PointCloud.h"

class PointCloudFile;

extern std::vector<PointCloud*> pointClouds;
extern std::shared_mutex mutex_;
extern std::vector<int> deleteVboList;
extern int loaded;
extern "C" bool pointCloudsChanged;

// Raises pointCloudsChanged; safe from any thread.
void markPointCloudsChanged();

// The first open cloud with the id, or null. Caller holds mutex_ (either way).
PointCloud* findPointCloud(int id);

// The lowest id, counting from 0, that no open cloud holds. Caller holds
// mutex_ (either way).
int lowestFreeId();

// Whether an open cloud reads this file (the same device and inode, under
// whatever path it was opened). Caller holds mutex_ (either way).
bool isFileOpenLocked(const PointCloud::FileIdentity& identity);

// The loaders' shared steps once a source is open: choose the id, build the
// cloud (its KTR reads and checks the header and node table), add it to the
// list when accepted, print its counts and raise loaded and
// pointCloudsChanged. Returns the id, or -1 after printing why the file was
// refused. Caller holds mutex_ exclusively. Exceptions pass through, and
// then nothing has been added.
int addPointCloudLocked(std::shared_ptr<PointCloudFile> file, const std::wstring& name, bool editable,
                        PointCloud::FileIdentity identity = PointCloud::FileIdentity());
