// Every global of the engine, defined in one translation unit so that they
// are built in this order when the library loads, before any C function can
// be called, and destroyed in the reverse order at process exit. Later
// layers add their globals at the numbered place that belongs to them.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "FerroxEngine.h"
#include "builder/KTRCreator.h"
#include "builder/KTRDisk.h"
#include "builder/TempCache.h"
#include "capi/ExitGuard.h"
#include "core/Cores.h"
#include "core/EnginePools.h"
#include "core/ForkedChild.h"
#include "edit/HistoryTracker.h"
#include "load/CameraJob.h"
#include "net/DataCache.h"
#include "net/HttpClient.h"
#include "net/S3Utils.h"
#include "render/OpenGLRenderer.h"
#include "render/ShaderSources.h"
#include "settings/Classifications.h"
#include "settings/ClipBox.h"
#include "settings/Match.h"
#include "settings/PointEditor.h"
#include "settings/Shader.h"
#include "tree/ClassificationAbort.h"
#include "tree/PointClouds.h"

//  0: the fork watch, first, so that every global after it knows whether it
//     is destroyed in a child forked without exec.
namespace {
struct ForkWatch {
    ForkWatch() { ForkedChild::watch(); }
} forkWatch;
// The TLS library's cleanup (it is loaded at 9, without its own exit
// handler): in the process that loaded the engine only, and after every
// pool below is joined. A worker that made a TLS request keeps per-thread
// state of that library until it ends; a cleanup before the pools' threads
// have ended would leave that state behind for good.
struct TlsCleanup {
    ~TlsCleanup() {
        if (!ForkedChild::now()) OPENSSL_cleanup();
    }
} tlsCleanup;
}
//  1: the KTR builder's store statics (output and scratch files, paths).
KTRDisk::Store KTRDisk::store;
//  2: undoList, redoList and the one mutex that guards both.
namespace History {
std::vector<HistoryGroup> undoList;
std::vector<HistoryGroup> redoList;
std::mutex listMutex;
}
//  3: the undo pool.
namespace History {
ThreadPool pool(1);
}
//  4: the tree builder's rng, processing pool and disk mutex.
const int MAX_CORES = hardwareThreads();
namespace TreeBuilder {
std::minstd_rand rng(1);
std::mutex rng_mutex;
ThreadPool processingPool(MAX_CORES);
std::mutex disk_mutex;
}
//  5-7: the point nodes' processing mutex, disk pool and processing pool.
namespace PointNodes {
std::mutex processing_mutex;
ThreadPool diskPool(MAX_CORES);
ThreadPool processingPool(MAX_CORES);
}
//  9: the TLS library with its error strings loaded. Its own exit handler
//     is not registered: its cleanup takes the library's locks, which a
//     parent thread in a TLS request may hold at a fork, and a forked child
//     would wait on them for ever at exit. The process that loaded the
//     engine cleans up instead, after the pools (tlsCleanup, at 0).
namespace {
struct TlsInit {
    TlsInit() {
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr);
    }
} tlsInit;
}
// 10: the four shader sources.
const char* vs = ShaderSources::pointVertex;
const char* fs = ShaderSources::pointFragment;
const char* quad_vs = ShaderSources::quadVertex;
const char* quad_fs = ShaderSources::quadFragment;
// 11: dataCache. Freed at exit only by the process that built it: in a
//     forked child a parent's load job may have held its lock, or been
//     halfway through a Put, at the fork.
DataCache& dataCache = *new DataCache(DataCacheSettings::MAX_ENTRIES, caches::LRUCachePolicy<std::wstring>(), nullptr,
                                      DataCacheSettings::budgetBytes(), DataCacheSettings::weigh);
namespace {
struct DataCacheEnd {
    ~DataCacheEnd() {
        if (!ForkedChild::now()) delete &dataCache;
    }
} dataCacheEnd;
}
// 12: ktrCreator.
KTRCreator ktrCreator;
// 13: tempCache.
TempCache tempCache;
// 14: nimbrelFiles.
std::wstring nimbrelFiles;
// 15: clipBox.
ClipBox clipBox;
// 16: match.
Match match;
// 17: shader.
Shader shader;
// 18: pointEditor.
PointEditor pointEditor;
// 19: classifications.
Classifications classifications;
// 20: historyTracker.
HistoryTracker historyTracker;
// 21: currentHistory, the group the nodes record into, the backup file
//     counter and the disk budget.
HistoryGroup currentHistory;
std::atomic<HistoryGroup*> history{nullptr};
std::atomic<int> fileCounter{0};
long long dwFreeBytes = 0;
// 22: pointClouds.
std::vector<PointCloud*> pointClouds;
// 23: mutex_ (the engine lock).
std::shared_mutex mutex_;
// Plain values of the cloud list, zero before any constructor runs.
int loaded = 0;
bool pointCloudsChanged = false;
// 24: renderer.
OpenGLRenderer renderer;
// 25: cachePool.
ThreadPool cachePool(1);
// 26: ktrCache.
ThreadPool ktrCache(MAX_CORES);
// 27: deleteVboList.
std::vector<int> deleteVboList;
// 28: cacheQueue.
std::queue<KTRInterface*> cacheQueue;
// 29-31: the voxel-model nodes' processing mutex and pools.
namespace VoxelNodes {
std::mutex processing_mutex;
ThreadPool diskPool(1);
ThreadPool processingPool(MAX_CORES);
}
// The node count of the voxel model opened last (a plain value).
int TOTAL_NODES = 0;
// 32: m_mutex of the undo groups.
std::recursive_mutex HistoryGroup::m_mutex;
// 33: the HTTP client library, set up once for the process (its TLS comes
//     from slot 9's initialisation); each Network builds its own connection
//     pool when a cloud is opened, never at load.
namespace {
struct HttpClientInit {
    HttpClientInit() { HttpClient::initialise(); }
} httpClientInit;
}
// 34: m_mutex of the undo items.
std::recursive_mutex HistoryItem::m_mutex;
// 35: the voxel builder's processing pool and add mutex.
namespace VoxelBuilder {
ThreadPool processingPool(MAX_CORES);
std::mutex addMutex[ADD_MUTEX_STRIPES];
}
// 36: the voxel export's progress counters, constant-initialised to 1 (no
//     export runs), so they hold their value before any constructor runs.
std::atomic<int> voxelStageCount{1};
std::atomic<int> voxelStageLimit{1};
std::atomic<int> voxelProgressCount{1};
std::atomic<int> voxelProgressLimit{1};
//     abortClassify, constant-initialised clear: no classification runs.
std::atomic<bool> abortClassify{false};
// 37: the exit guard. Last, so that it is destroyed first: it ends the
//     pools' work while every global above still lives.
ExitGuard exitGuard;
