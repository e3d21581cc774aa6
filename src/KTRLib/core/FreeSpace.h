#pragma once
// The bytes available to this process on the volume that holds a folder:
// the undo history's disk budget. The source can be replaced (tests give a
// figure instead of filling a disk); the default asks statvfs.
//
// Threads: query may run on any thread; setSource is guarded by the same
// mutex, so a replaced source takes effect for the next query.

#include <functional>
#include <string>

namespace FreeSpace {
// -1 when the folder's volume cannot be asked.
using Source = std::function<long long(const std::string& folder)>;
long long query(const std::string& folder);
// An empty source restores the default.
void setSource(Source source);
}  // namespace FreeSpace
