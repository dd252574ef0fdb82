/*
 * Checks compression and decompression of memory buffers and of files, with repetitive text that
 * shrinks well and with noise that does not. The buffer calls take the output's capacity in the
 * length argument and leave the resulting length there, so it has to be set before each call. A
 * result of 0 is success and a negative one a failure, while compressing a file gives a positive
 * result when the output would not be smaller. The file tests work in a directory of their own,
 * removed afterwards.
 */
#include "zorgz/zorgz.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Repeats a phrase of 14 characters, so any longer input compresses well.
std::vector<unsigned char> Text(size_t length) {
    std::vector<unsigned char> data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>("queue message "[i % 14]);
    return data;
}

// The fixed seed gives the same bytes in each run, so the outcome cannot vary.
std::vector<unsigned char> Noise(size_t length) {
    std::mt19937 random(7);
    std::vector<unsigned char> data(length);
    for (auto& byte : data) byte = static_cast<unsigned char>(random());
    return data;
}

class GzFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time out of each
        // other's files.
        dir = fs::temp_directory_path() / ("zorgz-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier run that was killed may have left a directory of this name.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    void Write(const fs::path& path, const std::vector<unsigned char>& data) {
        // The stream is a temporary, closed at the end of the statement, so the data is written
        // out before the next call opens the file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    }
    std::vector<unsigned char> Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir;
};


TEST(GzBuffers, RoundTripRestoresEveryLength) {
    for (size_t length : {0u, 1u, 308u, 1024u, 70000u}) {
        auto input = Text(length);
        // Small inputs grow: even empty input produces a header and trailer, hence the 64 extra
        // bytes.
        std::vector<unsigned char> packed(length + 64);
        unsigned long packedLen = packed.size();
        ASSERT_EQ(gzCompress(packed.data(), &packedLen, input.data(), input.size()), 0) << length;
        // With one byte to spare, an outputLen equal to length must come from the call and cannot
        // be the capacity left untouched.
        std::vector<unsigned char> output(length + 1);
        unsigned long outputLen = output.size();
        ASSERT_EQ(gzUnCompress(output.data(), &outputLen, packed.data(), packedLen), 0) << length;
        ASSERT_EQ(outputLen, length);
        EXPECT_TRUE(std::equal(input.begin(), input.end(), output.begin()));
    }
}

TEST(GzBuffers, OutputThatDoesNotFitIsMinusFive) {
    // Callers pass the input length as capacity: only a smaller result counts.
    auto input = Noise(4096);
    // No room beyond the input's own size, which noise needs once the format's overhead is added.
    std::vector<unsigned char> packed(input.size());
    unsigned long packedLen = packed.size();
    EXPECT_EQ(gzCompress(packed.data(), &packedLen, input.data(), input.size()), kGzBufferTooSmall);
}

TEST(GzBuffers, CorruptOrTruncatedInputFails) {
    auto input = Text(5000);
    std::vector<unsigned char> packed(6000);
    unsigned long packedLen = packed.size();
    ASSERT_EQ(gzCompress(packed.data(), &packedLen, input.data(), input.size()), 0);
    std::vector<unsigned char> output(5000);
    unsigned long outputLen = output.size();
    EXPECT_LT(gzUnCompress(output.data(), &outputLen, packed.data(), packedLen / 2), 0);
    packed[packedLen / 2] ^= 0x55;
    // The failed call above may have changed the length, so the capacity is set again.
    outputLen = output.size();
    EXPECT_LT(gzUnCompress(output.data(), &outputLen, packed.data(), packedLen), 0);
}

TEST_F(GzFiles, FileRoundTrip) {
    auto input = Text(200000);
    Write(dir / "msg", input);
    // The destination comes first and the source second, as in the buffer calls.
    ASSERT_EQ(gzFileCompress((dir / "msg.Z").c_str(), (dir / "msg").c_str()), 0);
    EXPECT_LT(fs::file_size(dir / "msg.Z"), input.size());
    ASSERT_EQ(gzFileUnCompress((dir / "back").c_str(), (dir / "msg.Z").c_str()), 0);
    EXPECT_EQ(Read(dir / "back"), input);
}

TEST_F(GzFiles, IncompressibleFileIsReportedNotSmaller) {
    Write(dir / "noise", Noise(1000));
    // Positive sets this apart from both success and the negative failures; the input itself was
    // readable.
    EXPECT_GT(gzFileCompress((dir / "noise.Z").c_str(), (dir / "noise").c_str()), 0);
}

TEST_F(GzFiles, BadInputFails) {
    EXPECT_LT(gzFileCompress((dir / "x.Z").c_str(), (dir / "missing").c_str()), 0);
    Write(dir / "plain", Text(100));
    EXPECT_LT(gzFileUnCompress((dir / "out").c_str(), (dir / "plain").c_str()), 0);
    auto input = Text(100000);
    Write(dir / "msg", input);
    ASSERT_EQ(gzFileCompress((dir / "msg.Z").c_str(), (dir / "msg").c_str()), 0);
    // The front half stays valid, so the failure must come from noticing that the data ends early.
    fs::resize_file(dir / "msg.Z", fs::file_size(dir / "msg.Z") / 2);
    EXPECT_LT(gzFileUnCompress((dir / "out").c_str(), (dir / "msg.Z").c_str()), 0);
}

}  // namespace
