/*
 * Defines the atomic cache callback slot, which starts out null.
 */
#include "tree/Callbacks.h"

namespace Callbacks {
std::atomic<CacheCallback> SetupCacheCallback{nullptr};
}
