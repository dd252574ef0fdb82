// The exported file calls: round trips, the never-overwritten ".crp", and
// failures (wrong key, bad length, full disk) that leave every file as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "crypt/zorcrypt.h"
#include "crypt_test_util.h"

namespace fs = std::filesystem;

namespace {

// Each test works in a fresh directory of its own, so that Names() can be compared with the full
// list of expected files and any leftover work file is noticed.
class FileCalls : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the name has to be a writable string and is
        // stored only after the call.
        std::string templ = (fs::temp_directory_path() / "zorcrypt-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    static void Write(const std::string& path, const std::vector<uint8_t>& data) {
        // The stream is a temporary that closes at the end of the statement, so the data is in the
        // file before the next call opens it. Existing content is replaced.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                    static_cast<std::streamsize>(data.size()));
    }
    static std::vector<uint8_t> Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
        return names;
    }
    static std::vector<uint8_t> Pattern(std::size_t n) {
        std::vector<uint8_t> data(n);
        // As 31 is odd, any 256 bytes in a row are all different, so a lost or repeated block
        // among them changes the content.
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 31 + 5);
        return data;
    }
    // Gives the expected content of an encrypted file. Use it only with input the call accepts: a
    // length of -1 would become a huge size in the resize.
    static std::vector<uint8_t> EncryptBuffer(const char* key, const std::vector<uint8_t>& plain) {
        std::vector<uint8_t> out(plain.size() + kCryptPadRoom);
        int length = 0;
        CommEncryptData(key, NonNull(plain), static_cast<int>(plain.size()), out.data(), &length);
        out.resize(static_cast<std::size_t>(length));
        return out;
    }

    fs::path dir_;
};

TEST_F(FileCalls, EncryptThenDecryptRoundTripsInTheBufferFormat) {
    // The results follow from reading in chunks of 256 bytes. 1000 bytes leave a last chunk of
    // 232, which gives 232 bytes of output plus the final 8, so 240. With 256 bytes the full chunk
    // is written on its own and the last write is the 8-byte pad block. The result is therefore
    // not the size of the file.
    struct Case {
        std::size_t size;
        int encryptResult;  // length of the last write: last chunk's output plus the final block
    } cases[] = {{0, 8}, {1, 8}, {255, 256}, {256, 8}, {257, 8}, {1000, 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string plainPath = Path("msg");
        const std::string crpPath = plainPath + ".crp";
        const auto plain = Pattern(c.size);
        Write(plainPath, plain);

        EXPECT_EQ(zorEncryptFile("RCV.Q", plainPath.c_str()), c.encryptResult);
        EXPECT_EQ(Read(plainPath), plain);
        const auto cipher = Read(crpPath);
        EXPECT_EQ(cipher, EncryptBuffer("RCV.Q", plain));

        // Decryption works in place: the file keeps its .crp name and now holds the plaintext.
        EXPECT_GE(zorDecryptFile("RCV.Q", crpPath.c_str()), 0);
        EXPECT_EQ(Read(crpPath), plain);
        EXPECT_EQ(Names(), (std::set<std::string>{"msg", "msg.crp"}));
        // The next round uses the same names, and encryption would refuse to run while msg.crp
        // exists.
        fs::remove(plainPath);
        fs::remove(crpPath);
    }
}

TEST_F(FileCalls, NewFilesGetGroupModeLessTheUmask) {
    // The umask can be read only by setting it, so it is set to 0 for a moment and put back at
    // once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const std::string path = Path("f");
    Write(path, Pattern(20));
    ASSERT_GE(zorEncryptFile("k", path.c_str()), 0);
    ASSERT_GE(zorDecryptFile("k", (path + ".crp").c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat((path + ".crp").c_str(), &st), 0);
    // With a umask of 022, for example, 0660 becomes 0640.
    EXPECT_EQ(st.st_mode & 0777, 0660 & ~mask);
}

TEST_F(FileCalls, DecryptionInPlaceKeepsTheModeAndLinkOfTheFile) {
    const std::string path = Path("secret");
    Write(path, Pattern(300));
    ASSERT_GE(zorEncryptFile("k", path.c_str()), 0);
    const std::string crp = path + ".crp";
    // This mode differs from the 0660 that new files start from, so replacing the file without
    // carrying its mode over would be noticed.
    ASSERT_EQ(::chmod(crp.c_str(), 0600), 0);
    fs::create_symlink(crp, Path("link"));
    // Called through the link, the decryption must reach the file behind it; replacing the name
    // that was passed in would turn the link into a plain file.
    ASSERT_GE(zorDecryptFile("k", Path("link").c_str()), 0);
    EXPECT_TRUE(fs::is_symlink(Path("link")));
    EXPECT_EQ(Read(crp), Pattern(300));
    struct stat st {};
    ASSERT_EQ(::stat(crp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // a secret never becomes readable to the group
}

TEST_F(FileCalls, ExistingEncryptedCopyIsNeverOverwritten) {
    const std::string path = Path("f");
    Write(path, Pattern(100));
    Write(path + ".crp", Bytes("older copy"));
    EXPECT_EQ(zorEncryptFile("k", path.c_str()), kCryptFileExists);
    EXPECT_EQ(Read(path), Pattern(100));
    EXPECT_EQ(Read(path + ".crp"), Bytes("older copy"));

    // A dangling link in its place is not followed either.
    fs::remove(path + ".crp");
    // Creating the output through this link would make the file "elsewhere", which the last check
    // would find.
    fs::create_symlink(Path("elsewhere"), path + ".crp");
    EXPECT_EQ(zorEncryptFile("k", path.c_str()), kCryptFileExists);
    EXPECT_FALSE(fs::exists(Path("elsewhere")));
}

TEST_F(FileCalls, FailedDecryptionLeavesTheFileByteIdentical) {
    const std::string path = Path("data");
    // 700 bytes encrypt to 704, nearly three chunks. A bad end is found only after earlier chunks
    // have been decrypted, so the plaintext must not reach the original file before the final
    // block is accepted.
    const auto cipher = EncryptBuffer("RIGHT", Pattern(700));
    struct Case {
        const char* name;
        const char* key;
        std::vector<uint8_t> content;
    } cases[] = {
        {"wrong key", "WRONG", cipher},
        {"not whole blocks", "RIGHT", {cipher.begin(), cipher.end() - 3}},
        {"last block damaged", "RIGHT", [&] { auto c = cipher; c[c.size() - 2] ^= 0x40; return c; }()},
        {"empty file", "RIGHT", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(path, c.content);
        // A file with this name must not be used as work space by the decryption, nor be removed
        // when it fails.
        Write(path + ".crp", Bytes("unrelated"));
        EXPECT_EQ(zorDecryptFile(c.key, path.c_str()), -1);
        EXPECT_EQ(Read(path), c.content);
        EXPECT_EQ(Read(path + ".crp"), Bytes("unrelated"));
        EXPECT_EQ(Names(), (std::set<std::string>{"data", "data.crp"}));
    }
}

TEST_F(FileCalls, DecryptionInPlaceLeavesAnUnrelatedCrpFileAlone) {
    const std::string path = Path("data");
    Write(path, EncryptBuffer("K", Pattern(50)));
    Write(path + ".crp", Bytes("keep me"));
    EXPECT_GE(zorDecryptFile("K", path.c_str()), 0);
    EXPECT_EQ(Read(path), Pattern(50));
    EXPECT_EQ(Read(path + ".crp"), Bytes("keep me"));
}

TEST_F(FileCalls, BadArgumentsAndMissingFilesGiveMinusOne) {
    const std::string path = Path("f");
    Write(path, Pattern(10));
    EXPECT_EQ(zorEncryptFile("k", nullptr), -1);
    EXPECT_EQ(zorEncryptFile(nullptr, path.c_str()), -1);
    EXPECT_EQ(zorDecryptFile("k", nullptr), -1);
    EXPECT_EQ(zorDecryptFile(nullptr, path.c_str()), -1);
    EXPECT_EQ(zorEncryptFile("k", Path("missing").c_str()), -1);
    EXPECT_EQ(zorDecryptFile("k", Path("missing").c_str()), -1);
    EXPECT_EQ(zorEncryptFile("k", dir_.c_str()), -1);  // a directory cannot be read as a file
    // None of the refused calls may leave an output file behind, such as f.crp or missing.crp.
    EXPECT_EQ(Names(), std::set<std::string>{"f"});
}

// Runs call in a child whose files may not grow past limit bytes, so that a
// write fails part-way as on a full disk. Returns the call's result.
int WithFileSizeLimit(rlim_t limit, int (*call)(const char*, const char*), const std::string& path) {
    // The limit is set in a child because it applies to the whole process, and a lowered hard
    // limit cannot in general be raised again.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // By default this signal would kill the child at the limit. When it is ignored, the write
        // returns an error that the call can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{limit, limit};
        // _exit ends the child without running the exit handlers and stream flushes it inherited
        // from the test program.
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(100);
        ::_exit(call("K", path.c_str()) == -1 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit status 0 means that the call returned -1. Any other end, a crash included, becomes 1,
    // so 1 is not the call's own result.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? -1 : 1;
}

TEST_F(FileCalls, FailedWritesLeaveNoPartialFileAndTheOriginalIntact) {
    const std::string path = Path("big");
    // 4000 bytes are well beyond the limit of 1024, so the first chunks are written before a write
    // fails, and there is a partial file to clean up.
    Write(path, Pattern(4000));
    EXPECT_EQ(WithFileSizeLimit(1024, &zorEncryptFile, path), -1);
    EXPECT_EQ(Names(), std::set<std::string>{"big"});
    EXPECT_EQ(Read(path), Pattern(4000));

    const auto cipher = EncryptBuffer("K", Pattern(4000));
    Write(path, cipher);
    // The ciphertext has 4008 bytes and its plaintext 4000, so this direction hits the limit too,
    // and here the file at stake is the only copy.
    EXPECT_EQ(WithFileSizeLimit(1024, &zorDecryptFile, path), -1);
    EXPECT_EQ(Names(), std::set<std::string>{"big"});
    EXPECT_EQ(Read(path), cipher);

    // The same call with room to write succeeds: the limit was the cause.
    EXPECT_EQ(WithFileSizeLimit(1 << 20, &zorDecryptFile, path), 1);
    // The 1 above only says that the call did not return -1; the content shows that the decryption
    // was completed.
    EXPECT_EQ(Read(path), Pattern(4000));
}

}  // namespace
