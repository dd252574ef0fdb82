/*
 * Decodes literal texts and reads small version files to pin the results, down to the exact error
 * messages. A version file holds one encoded text which, once decoded, splits at a bar into
 * version and name. The file tests share a fixture that makes a temporary directory before a test
 * and deletes it afterwards, and their cases reuse one path inside it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "zorstat/stat_version.h"

namespace {

TEST(Base64Decode, DecodesUpToTheFirstCharacterOutsideTheAlphabet) {
    // Two characters carry 12 bits, so "TW!Fu" yields the byte 'M' and drops the four bits left
    // over. Nothing after the stop is picked up again, which is why a leading newline gives an
    // empty result.
    const struct {
        const char* text;
        std::string decoded;
    } cases[] = {
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"MS4wfFpvcg==", "1.0|Zor"},  // the last group keeps its byte
        {"TW!Fu", "M"},
        {"", ""},
        {"\nTWFu", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.text), c.decoded) << c.text;
}

class VersionFile : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and is
        // copied to dir_ after the call.
        char pattern[] = "/tmp/zorverXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/zor_ver.dat";
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // reader opens it. Binary mode keeps "\r\n" as written.
    void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

    std::string dir_, path_;
};

TEST_F(VersionFile, AValidFileGivesVersionAndName) {
    const struct {
        const char* text;
        const char* version;
        const char* name;
    } cases[] = {
        {"MS4wfFpvcg==", "1.0", "Zor"},
        {"MS4wfFpvcg==\r\n", "1.0", "Zor"},
        {"IDYuM3xaT1IgTVEg", "6.3", "ZOR MQ"},  // " 6.3|ZOR MQ " trimmed at both ends
    };
    for (const auto& c : cases) {
        Write(c.text);
        ProductVersion version;
        std::string error;
        ASSERT_TRUE(ReadVersionFile(path_, &version, &error)) << c.text << ": " << error;
        EXPECT_EQ(version.Version, c.version);
        EXPECT_EQ(version.Name, c.name);
    }
}

TEST_F(VersionFile, EveryFaultHasItsMessage) {
    const struct {
        const char* text;  // null: no file
        std::string message;
    } cases[] = {
        {nullptr, "Read Version file[" + path_ + "] fail, reason=[No such file or directory] ! !"},
        {"", "Get Version file[" + path_ + "] size fail, size=0 ! !"},
        {"bm9iYXI=", "Version file[" + path_ + "] format is invalid!"},  // "nobar"
        {"!!!!", "Version file[" + path_ + "] context is invalid!"},
    };
    for (const auto& c : cases) {
        // Without this the file of a preceding case would still be there for a null entry.
        std::remove(path_.c_str());
        if (c.text != nullptr) Write(c.text);
        ProductVersion version;
        std::string error;
        EXPECT_FALSE(ReadVersionFile(path_, &version, &error));
        EXPECT_EQ(error, c.message);
    }
    std::string error;
    ProductVersion version;
    EXPECT_FALSE(ReadVersionFile("", &version, &error));
    EXPECT_EQ(error, "VersionFileName is null!");
}

}  // namespace
