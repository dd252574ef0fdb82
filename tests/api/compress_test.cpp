// The compression binding: buffers and files round-trip through
// libzorgz.so, the wrappers' contracts at their edges, and a library that is
// missing or lacks an entry point.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/compress.h"
#include "api_node.h"
#include "node/env.h"
#include "node/log.h"

namespace {

using apitest::NoiseBytes;
using apitest::ReadFile;
using apitest::TextBytes;

// Gives each test a node directory of its own with the library installed, but no shared memory:
// these calls need only the environment and the log. files_ is the directory in which
// ZORDeCompFile looks up the bare names it is given, so a file meant for it has to be written
// there.
class CompressTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogPrgId(kPrgCliBroker);
        // A failed check ends SetUp before the library is installed, and GoogleTest then skips the
        // test body.
        ASSERT_EQ(CheckEnv(), 0);
        apitest::InstallZorGz(dir_);
        files_ = dir_.root() + "/files";
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = files_ + "/" + name;
        apitest::WriteFile(path, bytes);
        return path;
    }

    nodefix::NodeDir dir_;
    std::string files_;
};

// The length argument works both ways: it goes in as the room in the output buffer and comes back
// as the bytes produced. That is why each length is set from the buffer's size before the call.
TEST_F(CompressTest, BuffersRoundTrip) {
    const std::string text = TextBytes(100000);
    std::string packed(text.size(), '\0');
    int packedLen = static_cast<int>(packed.size());
    ASSERT_EQ(ZORCompPkt(text.data(), static_cast<int>(text.size()), packed.data(), &packedLen), 0);
    EXPECT_LT(packedLen, static_cast<int>(text.size()));

    std::string out(text.size(), '\0');
    int outLen = static_cast<int>(out.size());
    ASSERT_EQ(ZORDeCompPkt(packed.data(), packedLen, out.data(), &outLen), 0);
    EXPECT_EQ(outLen, static_cast<int>(text.size()));
    EXPECT_TRUE(out == text);

    // An output too small for the original fails without writing beyond it.
    std::string small(100 + 8, 'G');
    // The call is told of 100 bytes while the buffer has 108; the last 8 are guard bytes that show
    // any write past the stated room.
    int smallLen = 100;
    EXPECT_NE(ZORDeCompPkt(packed.data(), packedLen, small.data(), &smallLen), 0);
    EXPECT_EQ(small.substr(100), "GGGGGGGG");
}

// The library is loaded by the first call and stays: threads calling at once
// share it, each getting its own data back, and it is still mapped after.
TEST_F(CompressTest, ThreadsShareOneLoadedLibrary) {
    // Each thread puts its own number before the text, so a result that reached the wrong thread
    // differs from what was sent. The 8 threads make 50 round trips each, 400 in all, and failures
    // are gathered in an atomic counter that is checked after the joins.
    const std::string text = TextBytes(4000);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const std::string mine = std::to_string(t) + text;
            for (int n = 0; n < 50; ++n) {
                std::string packed(mine.size(), '\0');
                int packedLen = static_cast<int>(packed.size());
                std::string out(mine.size(), '\0');
                int outLen = static_cast<int>(out.size());
                if (ZORCompPkt(mine.data(), static_cast<int>(mine.size()), packed.data(), &packedLen) != 0 ||
                    ZORDeCompPkt(packed.data(), packedLen, out.data(), &outLen) != 0 || out != mine)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string installed = dir_.root() + "/home/lib/libzorgz.so";
    // RTLD_NOLOAD returns a handle only when the library is already mapped, so the check cannot
    // load it by itself. A handle obtained this way adds a reference, which the dlclose below
    // gives back.
    void* still = dlopen(installed.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr) << "the library was unloaded after its calls";
    if (still != nullptr) dlclose(still);
}

// The result 1 is distinct from the error -1: the data was fine but did not get smaller, so a
// caller can send it as it is. A negative room is an argument error and gives -1.
TEST_F(CompressTest, DataThatDoesNotShrinkIsReportedAsOne) {
    const std::string noise = NoiseBytes(4000);
    std::string packed(noise.size(), '\0');
    int packedLen = static_cast<int>(noise.size());
    EXPECT_EQ(ZORCompPkt(noise.data(), static_cast<int>(noise.size()), packed.data(), &packedLen), 1);
    int negative = -1;
    EXPECT_EQ(ZORCompPkt(noise.data(), 10, packed.data(), &negative), -1);
}

TEST_F(CompressTest, FilesRoundTripThroughTheReceiveDirectory) {
    const std::string text = TextBytes(200000);
    const std::string path = Write("doc.txt", text);
    ASSERT_EQ(ZORCompFile(path.c_str()), 0);
    ASSERT_TRUE(std::filesystem::exists(path + ".Z"));
    EXPECT_LT(std::filesystem::file_size(path + ".Z"), text.size());
    EXPECT_TRUE(ReadFile(path) == text);  // the source stays

    // A second compression would overwrite the first: refused.
    EXPECT_EQ(ZORCompFile(path.c_str()), -100);

    // Decompression expects the compressed bytes under the plain name, so the .Z file is renamed
    // first. The call then replaces got.txt by its unpacked content and leaves no .Z file behind.
    std::filesystem::rename(path + ".Z", files_ + "/got.txt");
    ASSERT_EQ(ZORDeCompFile("got.txt"), 0);
    EXPECT_TRUE(ReadFile(files_ + "/got.txt") == text);
    EXPECT_FALSE(std::filesystem::exists(files_ + "/got.txt.Z"));
}

TEST_F(CompressTest, AFileThatDoesNotShrinkLeavesNoOutput) {
    const std::string path = Write("noise.bin", NoiseBytes(5000));
    // As with buffers, a positive result means no gain rather than an error, and the partial
    // output has to be gone.
    EXPECT_GT(ZORCompFile(path.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(path + ".Z"));
}

// A failed decompression must put the file back under its own name with its content unchanged, and
// no .Z file may remain.
TEST_F(CompressTest, AFileThatIsNotCompressedStaysAsItWas) {
    Write("plain.txt", "not compressed at all");
    EXPECT_LT(ZORDeCompFile("plain.txt"), 0);
    EXPECT_EQ(ReadFile(files_ + "/plain.txt"), "not compressed at all");
    EXPECT_FALSE(std::filesystem::exists(files_ + "/plain.txt.Z"));
    // Names that would leave the directory are refused before any access.
    EXPECT_EQ(ZORDeCompFile("../plain.txt"), -1);
    EXPECT_EQ(ZORDeCompFile("/etc/hosts"), -1);
}

// Calls the loader directly because it takes the library name as an argument. The log text is
// matched word for word, including the function name it mentions, so rewording that message breaks
// this test.
TEST_F(CompressTest, AMissingLibraryFailsEveryCall) {
    CompressProc proc;
    EXPECT_EQ(InitCompressProc(&proc, "libzorgz_absent.so"), -1);
    EXPECT_EQ(proc.dll, nullptr);
    EXPECT_NE(dir_.SysLogText().find("|2000:"), std::string::npos);
    EXPECT_NE(dir_.SysLogText().find("In InitExitProc: get dll error, dllname=libzorgz_absent.so"),
              std::string::npos);
}

TEST_F(CompressTest, ALibraryWithoutOneEntryFailsEveryCall) {
    // Has to come after SetUp, which installed the complete library under the usual home, and
    // before the first compression call, so that the library lacking an entry is the one found.
    setenv("ZORHOMEDIR", ZORGZ_HOME_PARTIAL, 1);
    const std::string path = Write("doc.txt", TextBytes(1000));
    char out[64];
    int outLen = sizeof out;
    // The entry that is missing is gzFileUnCompress, which this call does not need, yet it fails
    // as well: the entries are resolved together, and one gap makes the whole library unusable.
    EXPECT_EQ(ZORCompPkt("abc", 3, out, &outLen), -1);
    EXPECT_EQ(ZORDeCompPkt("abc", 3, out, &outLen), -1);
    EXPECT_EQ(ZORCompFile(path.c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(path + ".Z"));
    EXPECT_NE(dir_.SysLogText().find("In InitCompressProc: get proc error, procname=gzFileUnCompress"),
              std::string::npos);
}

}  // namespace
