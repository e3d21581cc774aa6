// The header bytes a host writes with setHeader: the file takes them first,
// and only a written header changes what getHeader gives.
#include <gtest/gtest.h>

#include <vector>

#include "FerroxEngine.h"
#include "capi/OneCloudTest.h"
#include "support/LoadFixtures.h"
#include "support/TmpfsMount.h"

namespace {

class Header : public OneCloudTest {
protected:
    std::vector<char> header() {
        std::vector<char> bytes(124);
        getHeader(id, bytes.data());
        return bytes;
    }
    std::vector<char> headerInFile() const {
        const std::vector<uint8_t> all = bytesAtPath();
        return std::vector<char>(all.begin(), all.begin() + 124);
    }
};

TEST_F(Header, ARefusedWriteLeavesTheHeaderAsTheFileKeepsIt) {
    TmpfsMount disk(1);
    if (!disk.mounted()) GTEST_SKIP() << disk.skipReason();
    const double box[6] = {0, 0, 0, 8, 4, 4};
    openAt(disk.path() + "/a.ktr", LoadFixtures::balancedTree(17, box, 2, 5, false));
    const std::vector<char> old = header();
    std::vector<char> changed = old;
    changed[100] ^= 0x42;

    // No room for the journal that keeps the old bytes: the write is refused.
    ASSERT_TRUE(disk.fillLeaving(0));
    testing::internal::CaptureStderr();
    setHeader(id, changed.data());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(headerInFile(), old);
    EXPECT_EQ(header(), old) << "getHeader gives what the file holds";

    disk.dropFiller();
    setHeader(id, changed.data());
    EXPECT_EQ(headerInFile(), changed);
    EXPECT_EQ(header(), changed);
    resetQuietly();
}

}  // namespace
