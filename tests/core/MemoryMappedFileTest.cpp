/*
 * Checks the memory-mapped file wrappers against files of known bytes: read-only maps of the whole
 * file or of a range, ranges clipped at the end of the file, and a missing file. Writable maps are
 * checked as they grow a file and write through on flush, then as they create, refuse or truncate
 * it according to the open modes.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>

#include "core/read_only_mmf.h"
#include "core/writable_mmf.h"
#include "support/TempFile.h"

using namespace memory_mapped_file;

namespace {

std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    // The byte depends on its offset, so a view mapped at the wrong offset fails the comparison.
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

TEST(MemoryMappedFile, ReadOnlyViews) {
    const unsigned page = mmf_granularity();
    std::vector<uint8_t> bytes = counting(3 * page);
    TempFile file("map.bin", bytes);

    // true maps the whole file on open; false only opens it.
    read_only_mmf whole(file.path().c_str(), true);
    ASSERT_TRUE(whole.is_mapped());
    EXPECT_EQ(whole.file_size(), bytes.size());
    EXPECT_EQ(whole.mapped_size(), bytes.size());
    EXPECT_EQ(std::memcmp(whole.data(), bytes.data(), bytes.size()), 0);

    read_only_mmf view(file.path().c_str(), false);
    EXPECT_FALSE(view.is_mapped());
    // The offset is not page aligned, yet offset() and data() match the requested position.
    view.map(page + 904, 100);
    ASSERT_TRUE(view.is_mapped());
    EXPECT_EQ(view.offset(), page + 904u);
    EXPECT_EQ(view.mapped_size(), 100u);
    EXPECT_EQ(std::memcmp(view.data(), bytes.data() + page + 904, 100), 0);
    // The file is three pages, so a range starting at page 2 keeps one page.
    view.map(2 * page, 10 * page);
    EXPECT_EQ(view.mapped_size(), page) << "a range past the end stops at the end";
    view.map(bytes.size(), 0);
    EXPECT_FALSE(view.is_mapped()) << "an offset at the end maps nothing";

    read_only_mmf missing((file.path() + ".none").c_str(), true);
    EXPECT_FALSE(missing.is_open());
    EXPECT_FALSE(missing.is_mapped());
}

TEST(MemoryMappedFile, WritableOpenModesAndGrowth) {
    TempFile file("grow.bin", counting(4096));
    writable_mmf map(file.path().c_str(), if_exists_map_all, if_doesnt_exist_fail);
    ASSERT_TRUE(map.is_mapped());
    EXPECT_EQ(map.mapped_size(), 4096u);
    // Mapping past the end of a writable map grows the file to 8192 bytes.
    map.map(0, 8192);
    ASSERT_TRUE(map.is_mapped());
    EXPECT_EQ(map.file_size(), 8192u);
    map.data()[8191] = 42;
    EXPECT_TRUE(map.flush());
    map.close();
    std::vector<uint8_t> back = file.read();
    ASSERT_EQ(back.size(), 8192u);
    EXPECT_EQ(back[8191], 42);
    // Growth keeps the bytes that were already in the file.
    EXPECT_EQ(back[4095], counting(4096)[4095]);

    writable_mmf empty;
    EXPECT_TRUE(empty.flush()) << "nothing mapped";

    std::string created = file.path() + ".new";
    writable_mmf fresh(created.c_str(), if_exists_map_all, if_doesnt_exist_create);
    EXPECT_TRUE(fresh.is_open());
    EXPECT_FALSE(fresh.is_mapped()) << "a new file is empty and not mapped";
    struct stat st;
    ASSERT_EQ(stat(created.c_str(), &st), 0);
    // The test expects permission bits 0644 on the created file.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    writable_mmf exclusive(created.c_str(), if_exists_fail, if_doesnt_exist_create);
    EXPECT_FALSE(exclusive.is_open()) << "mode 0: the file must not exist";
    fresh.close();
    writable_mmf truncated(file.path().c_str(), if_exists_truncate, if_doesnt_exist_fail);
    // if_exists_truncate opens an existing file cut to zero bytes.
    EXPECT_EQ(truncated.file_size(), 0u);
    std::remove(created.c_str());
}

}  // namespace
