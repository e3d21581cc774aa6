// Opening local files, closing clouds and switching them on and off.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "FerroxEngine.h"
#include "capi/CloudLookup.h"
#include "capi/GuardedLoad.h"
#include "core/FileIdentity.h"
#include "core/FileMemoryMap.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "core/PointWork.h"
#include "core/ThreadPool.h"
#include "core/Utf8.h"
#include "edit/HistoryTracker.h"
#include "format/KTRHeader.h"
#include "format/KTRNodeRecord.h"
#include "settings/NodeBudget.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/KTRNode.h"
#include "tree/PointClouds.h"

namespace {

void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Size, device and inode of a regular file, or false after saying why not.
// The file is opened without blocking so that a FIFO cannot stall the host.
bool statRegularFile(const std::string& path, struct stat& st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        say(std::strerror(errno));
        return false;
    }
    const bool ok = ::fstat(fd, &st) == 0;
    const int error = errno;
    ::close(fd);
    if (!ok) {
        say(std::strerror(error));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        say("Not a regular file");
        return false;
    }
    return true;
}

// UTF-8 cannot carry surrogates or values above U+10FFFF; converting them
// would name another file, so such a path is refused instead.
bool isValidUnicode(const std::wstring& text) {
    return std::none_of(text.begin(), text.end(), [](wchar_t c) {
        const uint32_t v = static_cast<uint32_t>(c);
        return v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF);
    });
}

// Every node of an open tree costs memory whether or not it is ever loaded,
// and the header names how many there are: a tree that would need more than
// the node budget is refused before a single node is made.
bool nodesFitTheBudget(FileMemoryMap& file) {
    char bytes[KTRHeader::HEADER_LENGTH];
    if (!file.readData(bytes, 0, 0, KTRHeader::HEADER_LENGTH)) return true;  // judged with the header
    KTRHeader header;
    header.setHeaderData(bytes);
    const int32_t nodes = header.getNodeCount();
    if (nodes <= 0 || NodeBudget::allows(uint64_t(nodes))) return true;
    // A table that the file cannot even hold is refused for that, plainer,
    // reason when the tree is judged (it is never copied).
    const uint64_t table = KTRHeader::HEADER_LENGTH + uint64_t(nodes) * KTRNodeRecord::recordLength(header.getVersion());
    if (header.getVersion() != KTRHeader::VERSION_VOXEL_MODEL && table > file.getMappedSize()) return true;
    std::printf("%s\n", NodeBudget::refusal(uint64_t(nodes)).c_str());
    std::fflush(stdout);
    return false;
}

int openLocalFile(const wchar_t* path) {
    const std::wstring wide(path);
    const std::string narrow = toUtf8(wide);
    std::printf("Loading Point Cloud..\n%s\n", narrow.c_str());
    std::fflush(stdout);
    if (!isValidUnicode(wide)) {
        say("The path is not valid Unicode");
        return -1;
    }
    struct stat st;
    if (!statRegularFile(narrow, st)) return -1;
    if (st.st_size < KTRHeader::HEADER_LENGTH) {
        say("The file is shorter than a KTR header");
        return -1;
    }
    const PointCloud::FileIdentity identity = FileIdentity::of(st);

    // Opening the file may wait a few seconds for another program's locks
    // on it: that wait holds no engine lock, so frames and other calls go
    // on meanwhile. Local openings take turns, so that no other opening of
    // the file is added between the look and the add below.
    static std::mutex openingTurn;
    std::lock_guard<std::mutex> turn(openingTurn);
    bool alreadyOpen;
    {
        std::shared_lock<std::shared_mutex> look(mutex_);
        // Only one cloud writes to a file: a file already open, under
        // whatever path, is opened again read-only.
        alreadyOpen = isFileOpenLocked(identity);
    }
    auto file = std::make_shared<FileMemoryMap>();
    file->openFile(wide, !alreadyOpen, static_cast<long long>(st.st_size));
    const PointCloud::FileIdentity opened = file->getIdentity();
    if (!opened.valid) {
        say("The file could not be opened");
        return -1;
    }
    // The path may have been pointed at another file since it was looked at.
    if (!opened.sameFileAs(identity)) {
        say("The file changed while it was being opened");
        return -1;
    }
    std::unique_lock<std::shared_mutex> lock(mutex_);
    // A build replaces a file only while no cloud has it open (it looks
    // under the engine lock): one that emptied or grew it since it was
    // mapped would leave the mapping reaching past its end.
    if (!file->keepsMappedSize()) {
        say("The file changed while it was being opened");
        return -1;
    }
    if (!nodesFitTheBudget(*file)) return -1;
    const bool editable = !alreadyOpen && !file->isReadOnly();
    return addPointCloudLocked(file, wide, editable, identity);
}

// Under the exclusive lock: collects the tree's GL buffer names for the
// next render and destroys the cloud. The caller's share of the KTR is let
// go first, so that the cloud's KTR dies with it.
void removeCloud(std::shared_ptr<KTR>& ktr, KTRInterface* root) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    auto it = std::find_if(pointClouds.begin(), pointClouds.end(),
                           [&](PointCloud* cloud) { return cloud->getKTR() == ktr; });
    if (it == pointClouds.end()) return;
    if (root != nullptr) root->getVBODeleteData(&deleteVboList);
    PointCloud* cloud = *it;
    pointClouds.erase(it);
    ktr.reset();
    delete cloud;
    --loaded;
    // The undo history is cleared here, still under the exclusive lock: its
    // steps may refer to this cloud's nodes, and undo jobs work under the
    // shared lock. The recording in progress is not touched here (an edit
    // may be adding to it without the engine lock); stopHistoryRecording
    // drops its items of closed clouds.
    historyTracker.clear();
}

// Drops the cloud's pending loads and its data, then removes it. Only this
// cloud's load jobs are dropped and waited for: other clouds keep loading,
// however slow their sources. They are waited for without the engine lock
// held, so that no load job is waited on while the exclusive lock is held.
void closeCloud(int id) {
    // Undo and redo queued before the close are applied first, in call
    // order: the close then clears the history. Waited for with no lock
    // held, since a history job takes processing_mutex and the engine lock
    // shared. A step queued by another thread from here on runs before the
    // removal below (which waits for its shared lock) or finds the lists
    // emptied, and says so: it never reaches a closed cloud's nodes.
    waitForQueuedHistory();
    std::shared_ptr<PointCloudFile> file;
    std::shared_ptr<KTR> ktr = withPointCloud(id, std::shared_ptr<KTR>(), [&](PointCloud& cloud) {
        // Disabled first, so that a camera job starting now already skips it.
        cloud.setEnabled(false);
        file = cloud.getFile();
        return cloud.getKTR();
    });
    if (!ktr) return;
    KTRInterface* root = ktr->getRootNode().get();
    if (root != nullptr) {
        // A camera job that found the cloud still enabled may be queueing its
        // loads: the exclusive lock waits for it to end, and later ones skip
        // the cloud.
        { std::unique_lock<std::shared_mutex> barrier(mutex_); }
        ThreadPool* pool = root->getDiskThreadPool();
        const uint64_t group = KTRNode::loadGroup(ktr->getFile().get());
        pool->ClearGroup(group);
        pool->WaitGroup(group);
        root->clearWindowVisibility();
        root->unload(true);
    }
    removeCloud(ktr, root);
    // A selection or edit that gathered this cloud before it was closed may
    // still hold its tree and file. Closing the mapping now (it waits for a
    // copy in progress, and for an edit call that has written the file to
    // end) means no byte of the file is read or written once the host has
    // been told it is closed.
    if (auto* local = dynamic_cast<FileMemoryMap*>(file.get())) local->closeFile();
}

}  // namespace

extern "C" {

FERROX_API int loadPointCloudFile(const wchar_t* path) {
    if (ForkedChild::refuses()) return -1;
    if (path == nullptr) return -1;
    return guardedLoad([&] { return openLocalFile(path); });
}

FERROX_API void closePointCloud(int id) {
    if (ForkedChild::refuses()) return;
    try {
        closeCloud(id);
    } catch (...) {
        printFailure("closePointCloud");
    }
    markPointCloudsChanged();
}

FERROX_API void setEnabled(int id, bool enabled) {
    if (ForkedChild::refuses()) return;
    withPointCloud(id, [&](PointCloud& cloud) { cloud.setEnabled(enabled); });
    markPointCloudsChanged();
}
}
