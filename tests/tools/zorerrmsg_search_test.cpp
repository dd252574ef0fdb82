// The catalogue search: chunked reading, tags across chunk boundaries, limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tools/zorerrmsg_catalogue.h"

namespace {

// A readable descriptor over the given bytes.
class TempFile {
public:
    // The temporary file has no name to clean up and disappears when it is closed.
    explicit TempFile(const std::string& content) : file_(std::tmpfile()) {
        std::fwrite(content.data(), 1, content.size(), file_);
        // The search reads through the descriptor and would not see bytes still held in the stdio
        // buffer. The offset is then set back to the start, since writing left it at the end.
        std::fflush(file_);
        ::lseek(fd(), 0, SEEK_SET);
    }
    // Closing the stream closes the descriptor as well, so fd() is valid only as long as this
    // object lives.
    ~TempFile() { std::fclose(file_); }
    int fd() const { return fileno(file_); }

private:
    std::FILE* file_;
};

struct FindResult {
    int32_t code;
    std::string body, err;
};

FindResult Find(const std::string& content, int32_t number,
                std::size_t chunk = CatalogueChunkSize) {
    TempFile file(content);
    FindResult r;
    testing::internal::CaptureStderr();
    r.code = FindCatalogueElement(file.fd(), BuildCatalogueTags(number), r.body, chunk);
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

TEST(BuildCatalogueTags, PadsToFourDigitsAndKeepsWiderNumbers) {
    auto tags = BuildCatalogueTags(7);
    EXPECT_EQ(tags.ElementOpen, "<N0007>");
    EXPECT_EQ(tags.ElementClose, "</N0007>");
    EXPECT_EQ(tags.Open[1], "<comment>");
    EXPECT_EQ(tags.Close[2], "</errormesg>");
    tags = BuildCatalogueTags(12345);
    EXPECT_EQ(tags.ElementOpen, "<N12345>");
    EXPECT_EQ(tags.ElementClose, "</N12345>");
}

TEST(FindCatalogueElement, FindsTheBodyWhereverTheChunksSplitIt) {
    // Near misses before the element and inside it must not match.
    const std::string content =
        "<N000><N0007 <N00070>x</N00070>\n<N0007>head </N000 tail\xD6\xD0</N0007>\n<N0007>second</N0007>";
    // The body ends at the first full closing tag, so the partial "</N000" stays part of it and
    // the second element with the same number is not reached.
    const std::string body = "head </N000 tail\xD6\xD0";
    // Size 1 splits the tags at each byte, and the largest size takes the whole content in a
    // single read.
    for (std::size_t chunk = 1; chunk <= content.size() + 1; ++chunk) {
        auto r = Find(content, 7, chunk);
        ASSERT_EQ(r.code, CatalogueFound) << "chunk " << chunk;
        EXPECT_EQ(r.body, body) << "chunk " << chunk;
    }
}

TEST(FindCatalogueElement, ClosingTagNeedsNoFinalBracket) {
    auto r = Find("<N0042>text</N0042 >", 42);
    EXPECT_EQ(r.code, CatalogueFound);
    // The closing tag is recognised by "</N0042" alone, so the blank before the bracket does no
    // harm.
    EXPECT_EQ(r.body, "text");
}

TEST(FindCatalogueElement, TagsAcrossTheRealChunkBoundary) {
    // The opening tag straddles the 51200-byte chunk edge.
    std::string content(CatalogueChunkSize - 3, ' ');
    // The first chunk ends with "<N0" and the next one begins with "099>".
    content += "<N0099>body</N0099>";
    auto r = Find(content, 99);
    ASSERT_EQ(r.code, CatalogueFound);
    EXPECT_EQ(r.body, "body");

    // The closing tag straddles it.
    content.assign(CatalogueChunkSize - 12, ' ');
    // The opening tag and the body take 11 of the 12 bytes left, so just the "<" of the closing
    // tag falls into the first chunk.
    content += "<N0099>body</N0099>";
    r = Find(content, 99);
    ASSERT_EQ(r.code, CatalogueFound);
    EXPECT_EQ(r.body, "body");
}

TEST(FindCatalogueElement, MissingNumberIsNoEntry) {
    // An opening tag cut off by the end of the file and one in lower case count as absent too. The
    // search prints nothing in these cases and leaves the message to its caller.
    for (std::string content : {"", "<N0008>x</N0008>", "<N0007", "<n0007>x</n0007>"}) {
        auto r = Find(content, 7);
        EXPECT_EQ(r.code, CatalogueNoEntry) << content;
        EXPECT_EQ(r.err, "") << content;
    }
}

TEST(FindCatalogueElement, ElementWithoutClosingTagIsMalformed) {
    // The closing tag of another number does not end the element.
    auto r = Find("<N0007><type>E</type></N0008>", 7);
    EXPECT_EQ(r.code, CatalogueMalformed);
    EXPECT_EQ(r.err, "Element <N0007> has no closing tag\n");
}

TEST(FindCatalogueElement, BodyLimitIsEnforcedWithoutOverrun) {
    // The limit applies to the body without its tags: exactly 4096 bytes are accepted and one more
    // is refused.
    const std::string atLimit(CatalogueMaxBody, 'a');
    auto r = Find("<N0007>" + atLimit + "</N0007>", 7, 100);
    ASSERT_EQ(r.code, CatalogueFound);
    EXPECT_EQ(r.body, atLimit);

    // With 100 bytes per chunk the body builds up over many reads, with the default size it
    // arrives in one. The limit has to hold both ways.
    for (std::size_t chunk : {std::size_t{100}, CatalogueChunkSize}) {
        r = Find("<N0007>" + atLimit + "b</N0007>", 7, chunk);
        EXPECT_EQ(r.code, CatalogueMalformed);
        EXPECT_EQ(r.err, "Element <N0007> longer than 4096 bytes\n");
    }
    // A huge unterminated element stops at the limit rather than growing.
    r = Find("<N0007>" + std::string(10 * CatalogueChunkSize, 'c'), 7);
    EXPECT_EQ(r.code, CatalogueMalformed);
    EXPECT_EQ(r.err, "Element <N0007> longer than 4096 bytes\n");
}

TEST(FindCatalogueElement, ReadErrorIsReported) {
    const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    std::string body;
    testing::internal::CaptureStderr();
    // A read error returns the same code as a malformed element, so just the message tells them
    // apart.
    EXPECT_EQ(FindCatalogueElement(dir, BuildCatalogueTags(7), body), CatalogueMalformed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fread failed,errno=21\n");
    ::close(dir);
}

}  // namespace
