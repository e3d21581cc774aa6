// Every global of the engine, defined in one translation unit so that they
// are built in this order when the library loads, before any C function can
// be called, and destroyed in the reverse order at process exit. Later
// layers add their globals at the numbered place that belongs to them.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/Cores.h"
#include "core/EnginePools.h"

//  1: the KTR builder's store statics (output and scratch files, paths).
//  2: undoList, redoList.
//  3: the undo pool.
namespace History {
ThreadPool pool(1);
}
//  4: the tree builder's rng, processing pool and disk mutex.
const int MAX_CORES = hardwareThreads();
namespace TreeBuilder {
ThreadPool processingPool(MAX_CORES);
std::mutex disk_mutex;
}
//  5-7: the point nodes' processing mutex, disk pool and processing pool.
namespace PointNodes {
std::mutex processing_mutex;
ThreadPool diskPool(MAX_CORES);
ThreadPool processingPool(MAX_CORES);
}
//  9: the TLS library with its error strings loaded.
namespace {
struct TlsInit {
    TlsInit() {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    }
} tlsInit;
}
// 10: the four shader sources.
// 11: dataCache.
// 12: ktrCreator.
// 13: tempCache.
// 14: nimbrelFiles.
// 15: clipBox.
// 16: match.
// 17: shader.
// 18: pointEditor.
// 19: classifications.
// 20: historyTracker.
// 21: currentHistory.
// 22: pointClouds.
// 23: mutex_ (the engine lock).
// 24: renderer.
// 25: cachePool.
ThreadPool cachePool(1);
// 26: ktrCache.
ThreadPool ktrCache(MAX_CORES);
// 27: deleteVboList.
// 28: cacheQueue.
// 29-31: the voxel-model nodes' processing mutex and pools.
namespace VoxelNodes {
std::mutex processing_mutex;
ThreadPool diskPool(1);
ThreadPool processingPool(MAX_CORES);
}
// 32: m_mutex of the undo groups.
// 33: the streaming client's TLS initialisation.
// 34: m_mutex of the undo items.
// 35: the voxel builder's processing pool and add mutex.
namespace VoxelBuilder {
ThreadPool processingPool(MAX_CORES);
std::mutex addMutex;
}
