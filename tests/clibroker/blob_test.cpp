// Blob: memory up to 4096 bytes, a file above; bounds; reading back.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "broker_fixture.h"

namespace {

using clibrokertest::BrokerTest;
using clibrokertest::Exists;
using clibrokertest::ReadFile;

// The letters repeat every 26 bytes, and 1000 is not a multiple of 26, so pieces of 1000 bytes
// start on different letters (piece 0 with 'a', piece 1 with 'm') and one written in the wrong
// place shows up.
std::string Pattern(std::size_t n) {
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

using BlobTest = BrokerTest;

TEST_F(BlobTest, HoldsUpTo4096BytesInMemoryAndMoreInAFile) {
    // 4096 and 4097 stand on either side of the limit. With 0 the append loop does not run, and
    // the empty blob must still read back and unlink.
    for (int size : {0, 1, 4096, 4097, 20000}) {
        SCOPED_TRACE(size);
        Blob blob;
        ASSERT_EQ(Blob_Init(&blob, size, Dir("files").c_str()), 0);
        EXPECT_EQ(Blob_IsFile(&blob), size > 4096);
        const std::string data = Pattern(static_cast<std::size_t>(size));
        // Filled in pieces, as packets arrive.
        for (int at = 0; at < size; at += 1000) {
            // The last piece is what is left: 4097 bytes go in as four pieces of 1000 and one of
            // 97.
            const int n = std::min(1000, size - at);
            // For a file blob Value holds the path from Blob_Init on, but the file itself appears
            // only with the first append.
            if (size > 4096 && at == 0) {
                EXPECT_FALSE(Exists(blob.Value)) << "made before the first append";
            }
            ASSERT_EQ(Blob_AppendValue(&blob, data.data() + at, n), 0);
        }
        EXPECT_EQ(Blob_GetValueSize(&blob), size);
        if (size > 4096) {
            EXPECT_EQ(ReadFile(blob.Value), data);
            // A search limited to position 0 makes this a prefix check; N1 is the node name the
            // fixture set.
            EXPECT_EQ(std::string(blob.Value).rfind(Dir("files") + "/N1jms__", 0), 0u) << blob.Value;
        }
        std::string back(static_cast<std::size_t>(size), '\0');
        // Ten bytes more than the blob has are asked for. The read must stop at its end, since
        // back has room for size bytes only.
        EXPECT_EQ(Blob_ReadValue(&blob, 0, size + 10, back.data()), size);
        EXPECT_EQ(back, data);
        // A read that starts at the very end gives 0 bytes, not an error.
        EXPECT_EQ(Blob_ReadValue(&blob, size, 10, back.data()), 0);
        if (size > 10) {
            char tail[20];
            EXPECT_EQ(Blob_ReadValue(&blob, size - 5, 20, tail), 5);
            EXPECT_EQ(std::string(tail, 5), data.substr(static_cast<std::size_t>(size) - 5));
        }
        // The path is copied first, so the check below does not depend on what Blob_Unlink leaves
        // in blob.Value.
        const std::string file = size > 4096 ? blob.Value : "";
        EXPECT_EQ(Blob_Unlink(&blob), 0);
        if (size > 4096) {
            EXPECT_FALSE(Exists(file));
        }
    }
}

TEST_F(BlobTest, AppendPastTheTotalFailsAndChangesNothing) {
    // One size for each kind of blob: 100 stays in memory, 5000 goes to a file.
    for (int size : {100, 5000}) {
        Blob blob;
        ASSERT_EQ(Blob_Init(&blob, size, Dir("files").c_str()), 0);
        const std::string data = Pattern(static_cast<std::size_t>(size));
        ASSERT_EQ(Blob_AppendValue(&blob, data.data(), size - 10), 0);
        // Ten bytes are free, so 11 is the smallest append that does not fit. It is refused whole,
        // not cut to ten.
        EXPECT_EQ(Blob_AppendValue(&blob, data.data(), 11), -1);
        // An empty append is refused too, although there is room.
        EXPECT_EQ(Blob_AppendValue(&blob, data.data(), 0), -1);
        EXPECT_EQ(Blob_GetValueSize(&blob), size - 10);
        if (size > 4096) {
            EXPECT_EQ(ReadFile(blob.Value).size(), static_cast<std::size_t>(size - 10));
        }
        EXPECT_TRUE(Logged("Blob_AppendValue: size of blob exceed; valuesize=" + std::to_string(size - 10) +
                           ", size=11, blob.size=" + std::to_string(size)));
        Blob_Unlink(&blob);
    }
}

TEST_F(BlobTest, InitFileTakesSmallFilesInAndLeavesLargeOnesAFile) {
    for (std::size_t size : {std::size_t{0}, std::size_t{4096}, std::size_t{4097}}) {
        const std::string path = Dir("files") + "/received" + std::to_string(size);
        clibrokertest::WriteFile(path, Pattern(size));
        Blob blob;
        ASSERT_EQ(Blob_InitFile(&blob, path.c_str()), 0);
        EXPECT_EQ(Blob_GetValueSize(&blob), static_cast<int32_t>(size));
        EXPECT_EQ(Blob_IsFile(&blob), size > 4096);
        if (size > 4096) {
            EXPECT_EQ(std::string(blob.Value), path);
        } else {
            // The length is passed because the value is compared by count, not up to a terminator.
            EXPECT_EQ(std::string(blob.Value, size), Pattern(size));
        }
        // A copy must read back the same bytes whether it took over the data or a path.
        Blob copy;
        Blob_Copy(&copy, &blob);
        std::string back(size, '\0');
        EXPECT_EQ(Blob_ReadValue(&copy, 0, static_cast<int32_t>(size), back.data()), static_cast<int>(size));
        EXPECT_EQ(back, Pattern(size));
    }
    Blob blob;
    // A stale size, to show that a failed Blob_InitFile resets it to 0.
    blob.Size = 7;
    EXPECT_EQ(Blob_InitFile(&blob, (Dir("files") + "/missing").c_str()), -1);
    EXPECT_EQ(blob.Size, 0);
    EXPECT_TRUE(Logged("Blob_InitFile: cannot open file(" + Dir("files") + "/missing)"));
}

TEST_F(BlobTest, NoFileNameWithoutANodeName) {
    Blob_SetNodeName("");
    Blob blob;
    // 5000 bytes need a file, and its name contains the node name, so an empty node name makes
    // Blob_Init fail.
    EXPECT_EQ(Blob_Init(&blob, 5000, Dir("files").c_str()), -1);
    EXPECT_TRUE(Logged("zor_getlocalname failed, cannot generate temp file name for blob data"));
    // The node name is valid again, which leaves the directory that does not exist as the reason
    // for the next failure.
    Blob_SetNodeName("N1");
    EXPECT_EQ(Blob_Init(&blob, 5000, Dir("nowhere").c_str()), -1);
    EXPECT_TRUE(Logged("cannot generate temp file name for blob data"));
}

}  // namespace
