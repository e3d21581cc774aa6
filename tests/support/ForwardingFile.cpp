/*
 * Passes every PointCloudFile call unchanged to the shared inner file and returns its result, so a
 * subclass that overrides only a few calls keeps the real file's behaviour for the rest. No state
 * is kept besides inner, which every call dereferences, so it must not be null. Because the
 * pointer is shared, the inner file lives at least as long as this wrapper.
 */
#include "support/ForwardingFile.h"

#include <utility>

ForwardingFile::ForwardingFile(std::shared_ptr<PointCloudFile> inner) : inner(std::move(inner)) {}

bool ForwardingFile::isReadOnly() { return inner->isReadOnly(); }

void ForwardingFile::openFile(const std::wstring& path, bool writable, long long size) {
    inner->openFile(path, writable, size);
}

void ForwardingFile::closeFile() { inner->closeFile(); }

void ForwardingFile::setEnabled(bool enabled) { inner->setEnabled(enabled); }

bool ForwardingFile::readData(char* to, long long node, long long at, int size) {
    return inner->readData(to, node, at, size);
}

void ForwardingFile::saveData(const char* from, long long at, int size) { inner->saveData(from, at, size); }

void ForwardingFile::beginEdit(const Span* scope, int count) { inner->beginEdit(scope, count); }

bool ForwardingFile::saveChange(const Write* writes, int count) { return inner->saveChange(writes, count); }

bool ForwardingFile::finishEdit() { return inner->finishEdit(); }

void ForwardingFile::atEditEnd(std::function<void(bool finished)> end) { inner->atEditEnd(std::move(end)); }

bool ForwardingFile::sharedWithWriters() { return inner->sharedWithWriters(); }

// The inner file's handle is returned as it is, without wrapping, so releasing it acts directly on
// the inner hold.
std::shared_ptr<void> ForwardingFile::holdContent(const Span* ranges, int count) {
    return inner->holdContent(ranges, count);
}

void ForwardingFile::readHeader(KTRHeader* header) { inner->readHeader(header); }

bool ForwardingFile::isNetwork() { return inner->isNetwork(); }

char* ForwardingFile::getTreeStructure() { return inner->getTreeStructure(); }

uint64_t ForwardingFile::getSourceSize() { return inner->getSourceSize(); }
