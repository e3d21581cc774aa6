#pragma once
// A byte source that passes every call on to another one: tests derive
// from it to watch or change a few calls of a real file.
//
// Threads: as the inner file's.

#include <functional>
#include <memory>
#include <string>

#include "core/PointCloudFile.h"

class ForwardingFile : public PointCloudFile {
public:
    explicit ForwardingFile(std::shared_ptr<PointCloudFile> inner);

    bool isReadOnly() override;
    void openFile(const std::wstring& path, bool writable, long long size) override;
    void closeFile() override;
    void setEnabled(bool enabled) override;
    bool readData(char* to, long long node, long long at, int size) override;
    void saveData(const char* from, long long at, int size) override;
    void beginEdit(const Span* scope, int count) override;
    bool saveChange(const Write* writes, int count) override;
    bool finishEdit() override;
    void atEditEnd(std::function<void(bool finished)> end) override;
    bool sharedWithWriters() override;
    std::shared_ptr<void> holdContent(const Span* ranges, int count) override;
    void readHeader(KTRHeader* header) override;
    bool isNetwork() override;
    char* getTreeStructure() override;
    uint64_t getSourceSize() override;

protected:
    std::shared_ptr<PointCloudFile> inner;
};
