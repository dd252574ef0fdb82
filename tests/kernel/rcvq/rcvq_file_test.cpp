// File messages in receive queues: a local put moves or copies its file
// into the receive-file directory; a file received from a neighbour lives
// under a temporary name until it is complete.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/app_codes.h"
#include "kernel/kernel_node_fixture.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/env.h"
#include "node/queuefile.h"
#include "node/segments.h"

namespace kerneltest {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, so comparing the result with non-empty
// text also proves that the file exists.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the missing parent directories first, since an ofstream can't, and replaces whatever the
// file held before.
void Spit(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string RcvDir() { return Env().RcvFilesDir; }
std::string SndDir() { return Env().SndFilesDir; }

// The queues share one descriptor array, and each queue's part starts at its MsgDesPtr. The index
// i therefore counts from the start of queue r's part, as do the list links Head and Next. The
// reference is to the live descriptor, not a copy.
MsgDes& RcvDes(int r, int i) { return View().Msg.RcvMsgDes[View().Msg.RcvQTbl[r].MsgDesPtr + i]; }

// The path a ready file message names, as a getter would read it.
std::string StoredPath(int r, int d) {
    char path[512];
    EXPECT_EQ(GetFNameInUnitData(r, d, path, 1), 0);
    return path;
}

// Puts a FILE_MSG whose data is the list of names, not the file's content: a quoted source, then
// optionally a quoted target. A removeFlag of 1 asks for the source to be moved, 0 for a copy. The
// slot and txFlag matter only to the test that puts inside a transaction.
int PutFile(int r, const char* queue, const std::string& names, char removeFlag, int slot = 0,
            int txFlag = 0) {
    ZORMSG_INFO info = MakeInfo(queue, "file", FILE_MSG);
    info.RemoveFileFlag = removeFlag;
    APP_QUE put = MakePut(info, names, slot, txFlag);
    const int rc = SndMsgToRcvQue(r, &put, &info, nullptr, 0, 0);
    if (rc != 0) ReleaseSndBufChain(put);  // a failed store leaves it to the caller
    return rc;
}

using RcvqLocalFile = NodeTest;

TEST_F(RcvqLocalFile, RemoveFlagMovesTheFileOtherwiseItIsCopied) {
    InNode([] {
        const std::string moved = SndDir() + "/moved.txt", copied = SndDir() + "/copied.txt";
        Spit(moved, "moved content");
        Spit(copied, "copied content");
        // The message names its target; the source may be a full path.
        ASSERT_EQ(PutFile(kRcvBuffIdx, kRcvBuff, "\"" + moved + "\" \"in/m.txt\"", 1), 0);
        // With no second name the target is the source's own last component, so this copy lands as
        // copied.txt directly in the receive directory.
        ASSERT_EQ(PutFile(kRcvBuffIdx, kRcvBuff, "\"" + copied + "\"", 0), 0);

        EXPECT_FALSE(fs::exists(moved));
        EXPECT_EQ(Slurp(RcvDir() + "/in/m.txt"), "moved content");
        EXPECT_EQ(Slurp(copied), "copied content");
        EXPECT_EQ(Slurp(RcvDir() + "/copied.txt"), "copied content");

        // Ready messages are linked in the order they were put: Head is the moved file's message
        // and its Next is the copied one's.
        const int first = View().Msg.RcvQTbl[kRcvBuffIdx].ReadyMsgsLinkHandle.Head;
        EXPECT_EQ(RcvDes(kRcvBuffIdx, first).udtype, 6);
        EXPECT_EQ(StoredPath(kRcvBuffIdx, first), RcvDir() + "/in/m.txt");
        EXPECT_EQ(StoredPath(kRcvBuffIdx, RcvDes(kRcvBuffIdx, first).Next), RcvDir() + "/copied.txt");
    });
}

// The remove flag is set, so a store that moved first and checked later would lose the source or
// overwrite the old file. Both contents must survive, and the descriptor count taken before the
// put must be the same after it.
TEST_F(RcvqLocalFile, ExistingTargetFailsAndLeavesTheSourceAlone) {
    InNode([] {
        const std::string source = SndDir() + "/a.txt";
        Spit(source, "new");
        Spit(RcvDir() + "/a.txt", "old");
        const int des = FreeRcvDes(kRcvDiskIdx);
        EXPECT_EQ(PutFile(kRcvDiskIdx, kRcvDisk, "\"" + source + "\"", 1), -1);
        EXPECT_EQ(LastCode(), 109);
        EXPECT_EQ(Slurp(source), "new");
        EXPECT_EQ(Slurp(RcvDir() + "/a.txt"), "old");
        EXPECT_EQ(FreeRcvDes(kRcvDiskIdx), des);
    });
}

// Source and target are the same path here. The target exists, yet this must not fail as a
// duplicate the way the previous test does, and the remove flag must not delete the only copy.
TEST_F(RcvqLocalFile, FileAlreadyInPlaceIsNeitherMovedNorCopied) {
    InNode([] {
        const std::string inPlace = RcvDir() + "/here.txt";
        Spit(inPlace, "here");
        ASSERT_EQ(PutFile(kRcvBuffIdx, kRcvBuff, "\"" + inPlace + "\"", 1), 0);
        EXPECT_EQ(Slurp(inPlace), "here");
        const int d = View().Msg.RcvQTbl[kRcvBuffIdx].ReadyMsgsLinkHandle.Head;
        EXPECT_EQ(StoredPath(kRcvBuffIdx, d), inPlace);
    });
}

TEST_F(RcvqLocalFile, TargetLeavingTheReceiveDirectoryIsRefused) {
    InNode([] {
        const std::string source = SndDir() + "/x.txt";
        Spit(source, "x");
        // One target climbs out directly and one is absolute. The third, a/../../b.txt, goes down
        // one level and up two, ending beside the receive directory. The last, a//b.txt, would
        // stay inside but is refused for its empty component.
        for (const char* target : {"../escape.txt", "/tmp/abs.txt", "a/../../b.txt", "a//b.txt"}) {
            EXPECT_EQ(PutFile(kRcvBuffIdx, kRcvBuff, "\"" + source + "\" \"" + target + "\"", 1), -1) << target;
            EXPECT_TRUE(fs::exists(source)) << target;
        }
        // This is where ../escape.txt would have landed, one level above the receive directory.
        EXPECT_FALSE(fs::exists(fs::path(RcvDir()).parent_path() / "escape.txt"));
        EXPECT_EQ(ReadyCount(kRcvBuffIdx), 0);
        // An unclosed name is refused too.
        EXPECT_EQ(PutFile(kRcvBuffIdx, kRcvBuff, "\"" + source, 1), -1);
    });
}

// The file step comes before the transaction entry is recorded, so a failure there must undo work
// already done on disk. The undo differs by case: a moved file goes back to its source path, while
// a copy is deleted from the receive directory and its source stays.
TEST_F(RcvqLocalFile, LaterFailureTakesTheFileStepBack) {
    InNode([] {
        // Every transaction entry is taken: the store fails after the file step.
        auto* rows = reinterpret_cast<Trans_Info_Tbl*>(View().Msg.TransInfo);
        // Row 1 belongs to slot 1, which the two puts below pass in. With each entry in use there
        // is nowhere to record the put, and the store returns -4.
        for (int e = 0; e < kTransPutEntries; ++e) {
            rows[1].Put[e].QueIndex = 100 + e;
            rows[1].Put[e].localflag = kTransRcvQue;
        }
        const std::string moved = SndDir() + "/tx-moved.txt", copied = SndDir() + "/tx-copied.txt";
        Spit(moved, "m");
        Spit(copied, "c");
        EXPECT_EQ(PutFile(kRcvBuffIdx, kRcvBuff, "\"" + moved + "\"", 1, 1, kTxFlagInTx), -4);
        EXPECT_EQ(PutFile(kRcvBuffIdx, kRcvBuff, "\"" + copied + "\"", 0, 1, kTxFlagInTx), -4);
        EXPECT_EQ(Slurp(moved), "m");
        EXPECT_EQ(Slurp(copied), "c");
        EXPECT_FALSE(fs::exists(RcvDir() + "/tx-moved.txt"));
        EXPECT_FALSE(fs::exists(RcvDir() + "/tx-copied.txt"));
    });
}

// --- received files ----------------------------------------------------------------

using RcvqReceivedFile = NodeTest;

// Begins the reception of a file message: its names travel as the data.
int BeginFile(int r, const std::string& names, ZORMSG_INFO* infoOut = nullptr) {
    ZORMSG_INFO info = MakeInfo(r == kRcvDiskIdx ? kRcvDisk : kRcvBuff, "remote file", FILE_MSG);
    std::strcpy(info.SrcNode, "UP");
    info.LogFlag = r == kRcvDiskIdx ? 1 : 0;
    // The message length is that of the names. The file's content comes later, block by block,
    // through WriteMsgData.
    info.MsgLen = static_cast<int32_t>(names.size());
    // Copied out before the reception begins, so the caller can work out names built from the
    // message id.
    if (infoOut) *infoOut = info;
    return BeginRcving(r, 1000, 7, &info, names);
}

// Follows one reception through its whole life in each queue. Until EndRcving, the content gathers
// under the target name plus a suffix that depends on the queue, and the stored path names that
// temporary file. Completion renames it and changes the stored path to match, so a getter is never
// pointed at a half-written file.
TEST_F(RcvqReceivedFile, TemporaryNameUntilCompleteThenFinalName) {
    InNode([] {
        struct Case {
            int queue;
            const char* suffix;
        };
        for (const Case c : {Case{kRcvDiskIdx, ".zord!"}, Case{kRcvBuffIdx, ".zorb!"}}) {
            // The queue index is part of the name so that the second pass doesn't collide with the
            // first one's finished file.
            const std::string target = std::string("a/b/c") + std::to_string(c.queue) + ".txt";
            const int d = BeginFile(c.queue, "\"/far/away/src.txt\" \"" + target + "\"");
            ASSERT_GE(d, 0);
            EXPECT_EQ(RcvDes(c.queue, d).Status, kMsgReceiving);
            const std::string temp = RcvDir() + "/" + target + c.suffix;
            EXPECT_TRUE(fs::is_directory(RcvDir() + "/a/b"));
            ASSERT_TRUE(fs::exists(temp)) << temp;
            // Other users get no access to the file, even while it is still being received.
            EXPECT_EQ(fs::status(temp).permissions() & fs::perms::others_all, fs::perms::none);
            ASSERT_EQ(WriteMsgData(c.queue, d, std::string("block one,")), 0);
            ASSERT_EQ(WriteMsgData(c.queue, d, std::string("block two")), 0);
            EXPECT_EQ(StoredPath(c.queue, d), temp);

            ASSERT_EQ(EndRcving(c.queue, d, -1, kEndReady, 0), 0);
            EXPECT_EQ(RcvDes(c.queue, d).Status, kMsgReady);
            EXPECT_FALSE(fs::exists(temp));
            EXPECT_EQ(Slurp(RcvDir() + "/" + target), "block one,block two");
            EXPECT_EQ(StoredPath(c.queue, d), RcvDir() + "/" + target);
            // The descriptor no longer holds an open file once the reception has ended.
            EXPECT_EQ(RcvDes(c.queue, d).FileFp, -1);
        }
    });
}

TEST_F(RcvqReceivedFile, NameWithoutQuotesIsTheTextAfterTheFirstBlank) {
    InNode([] {
        const int d = BeginFile(kRcvBuffIdx, "/src/name.txt plain.txt");
        ASSERT_GE(d, 0);
        EXPECT_TRUE(fs::exists(RcvDir() + "/plain.txt.zorb!"));
        ASSERT_EQ(EndRcving(kRcvBuffIdx, d, -1, kEndReady, 0), 0);
        EXPECT_TRUE(fs::exists(RcvDir() + "/plain.txt"));
    });
}

TEST_F(RcvqReceivedFile, UnsafeNamesAreRefused) {
    InNode([] {
        const int des = FreeRcvDes(kRcvDiskIdx), units = FreeRcvUnits(kRcvDiskIdx);
        // Besides climbing and absolute paths, this covers a drive prefix, an empty target, a
        // single word with no blank and so no target, and climbing written with backslashes.
        for (const char* names : {"\"s\" \"a/../x\"", "\"s\" \"../x\"", "\"s\" \"/etc/x\"", "\"s\" \"c:/x\"",
                                  "\"s\" \"\"", "only-one-word", "\"s\" \"a\\\\..\\\\x\""}) {
            EXPECT_EQ(BeginFile(kRcvDiskIdx, names), -5) << names;
        }
        // Each refusal must give back whatever it took, or repeated bad names would use up the
        // queue's descriptors and units.
        EXPECT_EQ(FreeRcvDes(kRcvDiskIdx), des);
        EXPECT_EQ(FreeRcvUnits(kRcvDiskIdx), units);
        EXPECT_FALSE(fs::exists(fs::path(RcvDir()).parent_path() / "x.zord!"));
    });
}

TEST_F(RcvqReceivedFile, DuplicateNameIsRefusedWithoutRenameFlag) {
    InNode([] {
        Spit(RcvDir() + "/dup.txt", "first");
        EXPECT_EQ(BeginFile(kRcvDiskIdx, "\"s\" \"dup.txt\""), -5);
        EXPECT_EQ(Slurp(RcvDir() + "/dup.txt"), "first");
        // The temporary file of a reception in progress counts as taken too.
        const int d = BeginFile(kRcvDiskIdx, "\"s\" \"tmp.txt\"");
        ASSERT_GE(d, 0);
        ASSERT_EQ(WriteMsgData(kRcvDiskIdx, d, std::string("half")), 0);
        // The first reception is still open. Its content must stay "half", which shows that the
        // refused one didn't truncate or replace the file.
        EXPECT_EQ(BeginFile(kRcvDiskIdx, "\"s\" \"tmp.txt\""), -5);
        EXPECT_EQ(Slurp(RcvDir() + "/tmp.txt.zord!"), "half");
    });
}

// A stop between creating a reception's temporary file and storing its
// message leaves a file nothing names; the sender sends that message again
// from its start, which must not be refused for good.
TEST_F(RcvqReceivedFile, TemporaryFileNoReceptionHoldsIsReplaced) {
    InNode([] {
        for (const auto& [queue, suffix] : {std::pair{kRcvDiskIdx, ".zord!"}, std::pair{kRcvBuffIdx, ".zorb!"}}) {
            const std::string name = "left" + std::to_string(queue) + ".txt";
            const std::string temp = RcvDir() + "/" + name + suffix;
            // The old text is longer than the new on purpose: writing "sent again" over it without
            // emptying the file first would leave "sent againstop".
            Spit(temp, "left by a stop");
            const int d = BeginFile(queue, "\"s\" \"" + name + "\"");
            ASSERT_GE(d, 0) << suffix;
            ASSERT_EQ(WriteMsgData(queue, d, std::string("sent again")), 0);
            ASSERT_EQ(EndRcving(queue, d, -1, kEndReady, 0), 0);
            EXPECT_EQ(Slurp(RcvDir() + "/" + name), "sent again") << suffix;
            EXPECT_FALSE(fs::exists(temp));
        }
    });
    EXPECT_NE(node_.SysLog().find("was left by an earlier stop and no reception holds it; removed."),
              std::string::npos);
}

// Dropping must leave neither the temporary nor the final name behind, and must free the
// descriptor.
TEST_F(RcvqReceivedFile, DroppedReceptionRemovesItsTemporaryFile) {
    InNode([] {
        const int des = FreeRcvDes(kRcvDiskIdx);
        const int d = BeginFile(kRcvDiskIdx, "\"s\" \"drop.txt\"");
        ASSERT_GE(d, 0);
        ASSERT_EQ(WriteMsgData(kRcvDiskIdx, d, std::string("part")), 0);
        ASSERT_EQ(EndRcving(kRcvDiskIdx, d, -1, kEndDrop, 0), 0);
        EXPECT_FALSE(fs::exists(RcvDir() + "/drop.txt.zord!"));
        EXPECT_FALSE(fs::exists(RcvDir() + "/drop.txt"));
        EXPECT_EQ(FreeRcvDes(kRcvDiskIdx), des);
    });
}

TEST_F(RcvqReceivedFile, ABlockCutShortByAFullDiskIsUndoneAndItsRetryLandsInPlace) {
    InNode([] {
        const int d = BeginFile(kRcvBuffIdx, "\"s\" \"cut.txt\"");
        ASSERT_GE(d, 0);
        const std::string temp = RcvDir() + "/cut.txt.zorb!";
        const std::string first(3000, 'a'), second(5000, 'b'), third(100, 'c');
        ASSERT_EQ(WriteMsgData(kRcvBuffIdx, d, first), 0);
        // The file may grow only part of the next block: the write stops
        // after some bytes went, the way a filling disk stops it.
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Going over RLIMIT_FSIZE raises SIGXFSZ, which by default kills the process. Ignored, it
        // lets the write fail with an error instead.
        const auto previous = signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // The limit is 3000 + 1000 = 4000 bytes, while the second block would end at 8000, so only
        // 1000 of its 5000 bytes fit. Only the soft limit is lowered, so the old value can be set
        // again.
        small.rlim_cur = first.size() + 1000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int cut = WriteMsgData(kRcvBuffIdx, d, second);
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, previous);
        EXPECT_EQ(cut, kRcvNoRoom);
        // The 1000 bytes that got through must be cut off again. Otherwise the retry would follow
        // them and the file would hold 6000 b's instead of 5000.
        EXPECT_EQ(fs::file_size(temp), first.size());
        // The sender sends the block again once there is room.
        ASSERT_EQ(WriteMsgData(kRcvBuffIdx, d, second), 0);
        ASSERT_EQ(WriteMsgData(kRcvBuffIdx, d, third), 0);
        ASSERT_EQ(EndRcving(kRcvBuffIdx, d, -1, kEndReady, 0), 0);
        EXPECT_EQ(Slurp(RcvDir() + "/cut.txt"), first + second + third);
    });
}

// The same node with DupFileRenameFlag on, so a taken name leads to a new name rather than the -5
// seen above.
class RcvqRenameNode : public NodeTest {
protected:
    RcvqRenameNode() : NodeTest(TestConfig("DupFileRenameFlag = 1\n")) {}
};

TEST_F(RcvqRenameNode, DuplicateNameGetsTheMessageIdInFront) {
    InNode([] {
        Spit(RcvDir() + "/sub/dup.txt", "first");
        ZORMSG_INFO info;
        const int d = BeginFile(kRcvDiskIdx, "\"s\" \"sub/dup.txt\"", &info);
        ASSERT_GE(d, 0);
        // The id goes in front of the last component only, so sub/dup.txt becomes
        // sub/time_id_rgsLoc_dup.txt and stays in its directory. The temporary suffix is added
        // after the renamed name.
        const std::string renamed = std::to_string(info.MsgId.time) + "_" + std::to_string(info.MsgId.id) + "_" +
                                    std::to_string(info.MsgId.rgsLoc) + "_dup.txt";
        EXPECT_TRUE(fs::exists(RcvDir() + "/sub/" + renamed + ".zord!"));
        ASSERT_EQ(WriteMsgData(kRcvDiskIdx, d, std::string("second")), 0);
        ASSERT_EQ(EndRcving(kRcvDiskIdx, d, -1, kEndReady, 0), 0);
        EXPECT_EQ(Slurp(RcvDir() + "/sub/" + renamed), "second");
        EXPECT_EQ(Slurp(RcvDir() + "/sub/dup.txt"), "first");
        // The message must name the renamed file, or a getter would read the older dup.txt.
        EXPECT_EQ(StoredPath(kRcvDiskIdx, d), RcvDir() + "/sub/" + renamed);
    });
}

}  // namespace
}  // namespace kerneltest
