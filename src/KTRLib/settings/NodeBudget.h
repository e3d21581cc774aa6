#pragma once
// How much memory the nodes of one open tree may take. A file or a server
// names its node count, and every node costs memory whether or not it is
// ever loaded, so an absurd count must be refused before any node is made.
//
// The budget is process-wide and read by the loaders (the host threads that
// open files and streams); it is an atomic, so a setter on another thread
// never tears it.
#include <cstdint>
#include <string>

class NodeBudget {
public:
    // Bytes one node of an open point tree costs, whether loaded or not.
    static std::uint64_t bytesPerNode();
    // The budget in bytes: by default a quarter of physical memory.
    static std::uint64_t budgetBytes();
    // Test-only setting (not exported); 0 restores the default.
    static void setBudgetBytes(std::uint64_t bytes);
    // True when a tree of nodeCount nodes fits the budget.
    static bool allows(std::uint64_t nodeCount);
    // The message (without its line end) a loader prints when it refuses a
    // tree of nodeCount nodes.
    static std::string refusal(std::uint64_t nodeCount);
    // A voxel model is read whole: its image (header, structure and colours,
    // as long as the header names it) is held beside its nodes, so both
    // count against the budget before a byte of the image is asked for.
    static bool allowsModel(std::uint64_t nodeCount, std::uint64_t imageBytes);
    static std::string modelRefusal(std::uint64_t nodeCount, std::uint64_t imageBytes);
};
