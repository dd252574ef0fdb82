// MsgContent: files a client sends are made inside their directory only;
// received files are streamed out; memory contents; the delete flag.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "broker_fixture.h"
#include "clibroker/msg_content.h"

namespace {

using clibrokertest::BrokerTest;
using clibrokertest::Exists;
using clibrokertest::ReadFile;

class MsgContentTest : public BrokerTest {
protected:
    // The content is freed before the base class tears down, because the free may still have a
    // file under files/ to delete. Several tests have freed it already by then, so a second free
    // must do no harm.
    void TearDown() override {
        MsgContent_Free(&content_);
        BrokerTest::TearDown();
    }
    // Every file and directory under files/, relative.
    std::vector<std::string> FilesMade() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir("files")))
            found.push_back(std::filesystem::relative(entry.path(), Dir("files")).string());
        return found;
    }
    MsgContent content_;
};

TEST_F(MsgContentTest, RecvFileMakesMissingDirectoriesAndFillsByAppends) {
    // The last argument is the full size the content must reach. Until ten bytes have been
    // appended it counts as incomplete.
    ASSERT_EQ(MsgContent_InitRecvFile(&content_, 0, Dir("files").c_str(), "a/b.dat", 10), 0);
    EXPECT_TRUE(std::filesystem::is_directory(Dir("files") + "/a"));
    EXPECT_TRUE(Exists(Dir("files") + "/a/b.dat"));
    // The flag starts set, so a free deletes the file unless the content was handed on first.
    EXPECT_EQ(content_.DeleteFlag, 1);
    EXPECT_EQ(MsgContent_GetData(&content_), nullptr) << "not complete yet";
    ASSERT_EQ(MsgContent_Append(&content_, "01234", 5), 0);
    // Five bytes are saved and six more would make 11 of 10. The append is refused whole: the next
    // one still fits, and the file shows none of the refused bytes.
    EXPECT_EQ(MsgContent_Append(&content_, "567890", 6), -1);
    ASSERT_EQ(MsgContent_Append(&content_, "56789", 5), 0);
    EXPECT_EQ(ReadFile(Dir("files") + "/a/b.dat"), "0123456789");
    char part[8] = {};
    // Eight bytes are asked for from offset 7, but only 10 - 7 = 3 are left, and that count is
    // returned.
    EXPECT_EQ(MsgContent_ReadValue(&content_, 7, 8, part), 3);
    EXPECT_EQ(std::string(part, 3), "789");
    // For a file, the data is its name relative to the directory, not the bytes in it.
    EXPECT_STREQ(MsgContent_GetData(&content_), "a/b.dat");
    // Handed on: the file stays after the free.
    EXPECT_EQ(MsgContent_SetDeleteFlag(&content_, 0), 0);
    MsgContent_Free(&content_);
    EXPECT_TRUE(Exists(Dir("files") + "/a/b.dat"));
}

TEST_F(MsgContentTest, RecvFileNamesLeadingOutOfTheDirectoryAreRefusedBeforeAnythingIsMade) {
    // The names climb out directly or after first going down, start at a root or a drive, use
    // either slash, have an empty part, or are blank. The quoted one shows that the check applies
    // to the name inside the quotes.
    for (const char* name : {"../x", "/etc/x", "\\x", "c:/x", "C:\\x", "a/../../x", "a\\..\\..\\x", "a//b", "",
                             "\"../x\"", "   "}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(MsgContent_InitRecvFile(&content_, 0, Dir("files").c_str(), name, 10), -1);
        // A refused name leaves the content unused, so the loop can try the next one without a
        // free.
        EXPECT_EQ(content_.InUse, 0);
        EXPECT_TRUE(Logged(std::string("file name(") + name + ") is not valide"));
    }
    // The literal form takes the name as it stands, and is checked the same.
    EXPECT_EQ(MsgContent_InitRecvFile(&content_, 1, Dir("files").c_str(), "../x", 10), -1);
    // Directories count as well: making the "a" of a/../../x before checking the rest of the name
    // would fail here.
    EXPECT_TRUE(FilesMade().empty());
    // This is where ../x would have landed, beside files/.
    EXPECT_FALSE(Exists(Dir("x")));
}

TEST_F(MsgContentTest, RecvFileNameForms) {
    struct Case {
        const char* given;
        int literal;
        const char* made;
    } cases[] = {
        {"one.dat two.dat", 0, "one.dat"},
        {"\"q 1.dat\" \"target.dat\"", 0, "q 1.dat"},
        {"d\\e.dat", 0, "d/e.dat"},
        {"with blank.dat", 1, "with blank.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        ASSERT_EQ(MsgContent_InitRecvFile(&content_, c.literal, Dir("files").c_str(), c.given, 1), 0);
        EXPECT_STREQ(content_.Name, c.made);
        EXPECT_TRUE(Exists(Dir("files") + "/" + c.made));
        MsgContent_Free(&content_);
        // Not complete and never handed on: the free removed it.
        EXPECT_FALSE(Exists(Dir("files") + "/" + c.made));
    }
}

TEST_F(MsgContentTest, RecvFileThatExistsIsLeftAlone) {
    clibrokertest::WriteFile(Dir("files") + "/kept.dat", "old");
    // A file already there gives -2, while a refused name gives -1. The free that follows must not
    // delete a file this content did not make.
    EXPECT_EQ(MsgContent_InitRecvFile(&content_, 0, Dir("files").c_str(), "kept.dat", 3), -2);
    MsgContent_Free(&content_);
    EXPECT_EQ(ReadFile(Dir("files") + "/kept.dat"), "old");
    EXPECT_TRUE(Logged("file (" + Dir("files") + "/kept.dat) already exists"));
}

TEST_F(MsgContentTest, SendFileStreamsAnExistingFile) {
    clibrokertest::WriteFile(Dir("files") + "/src.dat", "payload");
    ASSERT_EQ(MsgContent_InitSendFile(&content_, 0, Dir("files").c_str(), "src.dat dst.dat"), 0);
    // The name kept is the target, in quotes. The source name only says which file to read.
    EXPECT_STREQ(content_.Name, "\"dst.dat\"");
    EXPECT_EQ(content_.FullSize, 7);
    // The saved size equals the full size from the start, so the content is complete without an
    // append.
    EXPECT_EQ(content_.ValueSize, 7);
    char text[16] = {};
    EXPECT_EQ(MsgContent_ReadValue(&content_, 3, 16, text), 4);
    EXPECT_STREQ(text, "load");
    MsgContent_Free(&content_);
    EXPECT_TRUE(Exists(Dir("files") + "/src.dat")) << "a received file is not the broker's to delete";

    // A source name leading out of the directory gives -1. A missing source, or a target that is a
    // full path, gives -2.
    struct Case {
        const char* name;
        int result;
    } cases[] = {{"src.dat c:/dst.dat", -2}, {"missing.dat", -2}, {"../src.dat", -1}, {"/etc/passwd", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MsgContent_InitSendFile(&content_, 0, Dir("files").c_str(), c.name), c.result);
        EXPECT_EQ(content_.InUse, 0);
    }
    EXPECT_TRUE(Logged("target filename(c:/dst.dat) cannot be full path! "));
}

TEST_F(MsgContentTest, MemoryContents) {
    ASSERT_EQ(MsgContent_InitMemory(&content_, 5, "hello"), 0);
    EXPECT_STREQ(MsgContent_GetData(&content_), "hello");
    // All five bytes are there from the start, so there is no room for another.
    EXPECT_EQ(MsgContent_Append(&content_, "x", 1), -1);
    EXPECT_EQ(MsgContent_SetDeleteFlag(&content_, 0), -1) << "memory has no file to hand on";

    ASSERT_EQ(MsgContent_InitEmpty(&content_, 4), 0);
    EXPECT_EQ(MsgContent_GetData(&content_), nullptr);
    ASSERT_EQ(MsgContent_Append(&content_, "ab", 2), 0);
    ASSERT_EQ(MsgContent_Append(&content_, "cd", 2), 0);
    // The comparison reads up to a zero byte, so one must follow the four bytes of content.
    EXPECT_STREQ(MsgContent_GetData(&content_), "abcd");

    // A content of size 0 is valid but has no room, so even one byte is refused.
    ASSERT_EQ(MsgContent_InitEmpty(&content_, 0), 0);
    EXPECT_EQ(MsgContent_Append(&content_, "a", 1), -1);
}

TEST_F(MsgContentTest, AFileIsHandedOnOnlyWhenComplete) {
    ASSERT_EQ(MsgContent_InitRecvFile(&content_, 0, Dir("files").c_str(), "part.dat", 4), 0);
    ASSERT_EQ(MsgContent_Append(&content_, "ab", 2), 0);
    // With 2 of 4 bytes saved the flag cannot be cleared. It stays set, and the free below removes
    // the partial file.
    EXPECT_EQ(MsgContent_SetDeleteFlag(&content_, 0), -1);
    EXPECT_TRUE(Logged("the file message's content hasn't been all saved(all=4, saved=2)"));
    MsgContent_Free(&content_);
    EXPECT_FALSE(Exists(Dir("files") + "/part.dat"));
}

}  // namespace
