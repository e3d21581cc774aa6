#include "net/DataCache.h"

#include <cerrno>
#include <cstdlib>

uint64_t DataCacheSettings::budgetBytes() {
    const char* text = std::getenv("FERROX_CLOUD_CACHE_BYTES");
    if (text == nullptr || *text == '\0') return DEFAULT_BUDGET_BYTES;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // A setting that is not a plain positive number keeps the default.
    if (errno != 0 || *end != '\0' || value == 0 || text[0] == '-') return DEFAULT_BUDGET_BYTES;
    return value;
}
