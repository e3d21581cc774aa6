#pragma once
// The fan-out of selection, painting and editing: one processing-pool job
// per examined node, which runs the same operation on each child in order.
// Only for KTRNode's own sources.

#include "core/ThreadPool.h"
#include "tree/KTRNode.h"

template <class Op>
void KTRNode::queueChildren(Op op) {
    if (children.empty()) return;
    getProcessingThreadPool()->AddJob([this, op] {
        for (auto& child : children) op(*child);
    });
}
