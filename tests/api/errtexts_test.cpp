// Error texts: the table's texts as bytes (GBK for the Chinese ones), the
// default text, and the call's handling of its arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/errtexts.h"
#include "api/zorapi.h"

namespace {

// The buffer is larger than any text and pre-filled with 'Z', so bytes the call fails to write end
// up in the returned string and break the comparison.
std::string TextOf(int number) {
    ZOR_ID id{};
    id.zorerrno = number;
    char buffer[kZorErrTextSize + 8];
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(zor_getErr(&id, buffer), 0);
    return buffer;
}

TEST(ApiErrTexts, TextsAreTheTablesBytes) {
    struct Case {
        int number;
        const char* bytes;
    };
    const Case cases[] = {
        {0, "\xcf\xb5\xcd\xb3\xd4\xcb\xd0\xd0\xd5\xfd\xb3\xa3"},  // 系统运行正常
        {24, "\xc3\xbb\xd3\xd0\xd7\xa2\xb2\xe1"},                 // 没有注册
        {25, "zord\xb2\xbb\xb4\xe6\xd4\xda"},                     // zord不存在
        {41,
         "\xb6\xd3\xc1\xd0\xd6\xd0\xc3\xbb\xd3\xd0\xb7\xfb\xba\xcf\xcc\xf5\xbc\xfe\xb5\xc4\xcf\xfb"
         "\xcf\xa2"},                   // 队列中没有符合条件的消息
        {218, "SemP\xca\xa7\xb0\xdc"},  // SemP失败
        {227,
         "\xcf\xf2\xba\xcb\xd0\xc4\xb7\xa2\xcb\xcd\xc7\xeb\xc7\xf3\xca\xa7\xb0\xdc"},  // 向核心发送请求失败
        {228, "\xbb\xf1\xc8\xa1\xba\xcb\xd0\xc4\xd3\xa6\xb4\xf0\xca\xa7\xb0\xdc"},  // 获取核心应答失败
        {230, "\xc7\xeb\xc7\xf3\xd2\xd1\xbd\xbb\xb3\xf6\xa3\xac\xbd\xe1\xb9\xfb\xce\xb4\xb6\xa8"},  // 请求已交出，结果未定
        {1306, "\xba\xcb\xd0\xc4\xd7\xca\xd4\xb4\xb2\xbb\xb4\xe6\xd4\xda"},         // 核心资源不存在
        {32, "QueName is invalid"},
        {803, "JMS Property's type is wrong"},
    };
    // Comparing a std::string with a char pointer compares the bytes, not the addresses. The
    // number is printed on failure because the GBK bytes would be hard to read in a log.
    for (const Case& c : cases) EXPECT_EQ(TextOf(c.number), c.bytes) << c.number;
}

TEST(ApiErrTexts, NumbersWithoutATextGiveTheDefault) {
    // The numbers cover gaps between table rows, a negative one and one past the last row. The
    // trailing blank belongs to the expected text.
    for (int number : {6, 14, 22, 30, 50, 107, 231, -1, 2000})
        EXPECT_EQ(TextOf(number), "There is no the zorerror ") << number;
}

TEST(ApiErrTexts, EveryTextFitsTheCallersBuffer) {
    int longest = 0;
    for (int k = 0; k < ZorErrTableSize; ++k) {
        // The terminator is counted too, because kZorErrTextSize is the size of a buffer and not
        // the length of a text.
        const int size = static_cast<int>(std::strlen(ZorErrTable[k].text)) + 1;
        longest = std::max(longest, size);
        for (int j = 0; j < k; ++j) EXPECT_NE(ZorErrTable[j].number, ZorErrTable[k].number);
    }
    // The longest text must match the size exactly, so the constant has to change together with
    // the table.
    EXPECT_EQ(longest, kZorErrTextSize);
    EXPECT_EQ(ZorErrTableSize, 54);
}

TEST(ApiErrTexts, NullArguments) {
    char buffer[kZorErrTextSize] = "untouched";
    EXPECT_EQ(zor_getErr(nullptr, buffer), -1);
    EXPECT_STREQ(buffer, "untouched");
    ZOR_ID id{};
    // A missing buffer still counts as success, whereas a missing id gives -1 and leaves the
    // buffer alone.
    EXPECT_EQ(zor_getErr(&id, nullptr), 0);
}

}  // namespace
