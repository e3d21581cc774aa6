#include "settings/NodeBudget.h"

#include <unistd.h>

#include <atomic>

namespace {
std::atomic<std::uint64_t> overrideBytes{0};

std::uint64_t physicalMemory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return std::uint64_t(4) << 30;  // unknown: assume 4 GiB
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}
}  // namespace

std::uint64_t NodeBudget::bytesPerNode() {
    // Measured (bench_node_memory): a point node with its share of the node
    // list and child vectors takes about 380 bytes once its tree is open; a
    // shown node adds its batch and walk-table entry, about 560 in all. The
    // budget counts every node as shown, since any camera may show them all.
    return 560;
}

std::uint64_t NodeBudget::budgetBytes() {
    std::uint64_t set = overrideBytes.load(std::memory_order_relaxed);
    return set != 0 ? set : physicalMemory() / 4;
}

void NodeBudget::setBudgetBytes(std::uint64_t bytes) { overrideBytes.store(bytes, std::memory_order_relaxed); }

bool NodeBudget::allows(std::uint64_t nodeCount) {
    std::uint64_t per = bytesPerNode();
    return nodeCount <= budgetBytes() / per;
}

std::string NodeBudget::refusal(std::uint64_t nodeCount) {
    return "Tree too large: " + std::to_string(nodeCount) + " nodes need more than the node memory budget of " +
           std::to_string(budgetBytes() / (1024 * 1024)) + " MiB";
}

bool NodeBudget::allowsModel(std::uint64_t nodeCount, std::uint64_t imageBytes) {
    if (!allows(nodeCount)) return false;
    return imageBytes <= budgetBytes() - nodeCount * bytesPerNode();
}

std::string NodeBudget::modelRefusal(std::uint64_t nodeCount, std::uint64_t imageBytes) {
    return "Model too large: " + std::to_string(nodeCount) + " nodes and a model image of " +
           std::to_string(imageBytes) + " bytes need more than the node memory budget of " +
           std::to_string(budgetBytes() / (1024 * 1024)) + " MiB";
}
