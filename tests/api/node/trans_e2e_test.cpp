// Transactions against a running node: what a transaction put is seen only
// at its commit, what it got or deleted is back in its queue after a
// rollback (by the call, by the logout, or by the monitor when the process
// was killed).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "api/compress.h"
#include "api/zorapi.h"
#include "api_node.h"
#include "crypt/zorcrypt.h"
#include "kernel/app_codes.h"
#include "node/bqs.h"
#include "node/bufchain.h"
#include "node/msgid.h"
#include "node/segments.h"
#include "node/running_node.h"
#include "support/node_fixture.h"

namespace {

using namespace apitest;

int Put(ZOR_ID& id, const char* queue, const std::string& body) {
    ZORMSG_INFO info = Message(queue, body, body);
    std::string copy = body;
    return zor_putmsg(&id, &info, copy.data(), 120);
}

// Gets the queue's messages until none is left (each get waits the
// node's shortest wait); their bodies joined by ",".
std::string Drain(ZOR_ID& id, const char* queue) {
    std::string all;
    for (;;) {
        ZORMSG_INFO info{};
        const std::string body = GetBody(id, queue, &info, 0);
        if (body.starts_with("<error")) return body == "<error 41>" ? all : all + body;
        all += (all.empty() ? "" : ",") + body;
    }
}

int DeleteNamed(ZOR_ID& id, const char* queue, const char* name) {
    ZORMSG_INFO criteria{};
    std::strcpy(criteria.QueName, queue);
    std::strcpy(criteria.MsgName, name);
    return zor_delmsg(&id, &criteria, nullptr);
}

TEST(ApiTransactions, CommitAndRollbackEndPutsGetsAndDeletes) {
    RunningNode node;
    ASSERT_TRUE(node.started()) << node.SysLog();
    InChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        for (const char* queue : {"LOCALQ", "DISKQ"}) {
            SCOPED_TRACE(queue);
            ASSERT_EQ(Put(id, queue, "old"), 0);

            // Rolled back: the got message is there again, the put one never was.
            ASSERT_EQ(zor_begin(&id), 0);
            ASSERT_EQ(Put(id, queue, "undone"), 0) << id.zorerrno;
            ZORMSG_INFO info{};
            EXPECT_EQ(GetBody(id, queue, &info, 0), "old");
            EXPECT_EQ(GetBody(id, queue, &info, 0), "<error 41>");
            ASSERT_EQ(zor_rollback(&id), 0) << id.zorerrno;
            EXPECT_EQ(id.transFlag, 0);
            EXPECT_EQ(Drain(id, queue), "old");

            // Committed: the put appears, the got message is gone for good.
            ASSERT_EQ(Put(id, queue, "got"), 0);
            ASSERT_EQ(zor_begin(&id), 0);
            ASSERT_EQ(Put(id, queue, "done"), 0);
            EXPECT_EQ(GetBody(id, queue, &info, 0), "got");
            ASSERT_EQ(zor_commit(&id), 0) << id.zorerrno;
            EXPECT_EQ(Drain(id, queue), "done");

            // A delete: out of sight at once, undone at its place by the
            // rollback, done by the commit.
            for (int round = 0; round < 2; ++round) {
                for (const char* name : {"a", "b", "c"}) ASSERT_EQ(Put(id, queue, name), 0);
                ASSERT_EQ(zor_begin(&id), 0);
                ASSERT_EQ(DeleteNamed(id, queue, "b"), 0) << id.zorerrno;
                EXPECT_EQ(zor_getrcvqstat(&id, const_cast<char*>(queue), 1), 2);
                ASSERT_EQ(round == 0 ? zor_rollback(&id) : zor_commit(&id), 0) << id.zorerrno;
                EXPECT_EQ(Drain(id, queue), round == 0 ? "a,b,c" : "a,c");
            }
        }

        // Calls out of order.
        struct Case {
            int (*call)(ZOR_ID*);
            int error;
        };
        ASSERT_EQ(zor_begin(&id), 0);
        for (const Case& c : {Case{zor_begin, 21}, Case{zor_commit, 0}, Case{zor_commit, 37},
                              Case{zor_rollback, 37}}) {
            EXPECT_EQ(c.call(&id), c.error == 0 ? 0 : -1);
            if (c.error != 0) {
                EXPECT_EQ(id.zorerrno, c.error);
            }
        }

        // The logout rolls the open transaction back.
        ASSERT_EQ(Put(id, "LOCALQ", "kept"), 0);
        ZORMSG_INFO nowait = Message("LOCALQ", "n", "n");
        ASSERT_EQ(zor_begin(&id), 0);
        EXPECT_EQ(zor_putmsg(&id, &nowait, const_cast<char*>("n"), M_NOWAIT), -1);
        EXPECT_EQ(id.zorerrno, 3);
        ZORMSG_INFO info{};
        EXPECT_EQ(GetBody(id, "LOCALQ", &info, 0), "kept");
        ASSERT_EQ(zor_logout(&id), 0);
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        EXPECT_EQ(Drain(id, "LOCALQ"), "kept");
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

// Puts a file message whose file is compressed (and, with cryptFlag 1,
// encrypted) already, as one that came from another node is (the client API
// sends a local file as it is): the PUT request written as the API writes
// it. The kernel's answer.
int PutCompressedFile(const ZOR_ID& id, const char* queue, const std::string& packed, const char* target,
                      char cryptFlag = 0) {
    const std::string names = "\"" + packed + "\" \"" + target + "\"";
    ZORMSG_INFO info = Message(queue, "file", names);
    std::strcpy(info.VersionId, "630");
    std::strcpy(info.SrcNode, "LOCAL");
    info.MsgType = FILE_MSG;
    info.CompressFlag = 1;
    info.CryptFlag = cryptFlag;
    if (MakeMsgId(&info.MsgId, id.rgsLoc, kMsgIdLocal) != 0) return -1;
    APP_QUE request{};
    request.mtype = kQueMtypeRequest;
    request.rtype = id.rgsLoc + kRgsTypeBase;
    request.RgsLoc = id.rgsLoc;
    request.Command = AQCMD_PUT;
    request.timeout = 120;
    request.QueryTime = static_cast<int32_t>(std::time(nullptr));
    if (WriteBuffer(kSndBufPool, &info, nullptr, names.data(), static_cast<int>(names.size()), &request) != 0 ||
        T_QueWrite(View().QOUT, &request, sizeof request) != 0)
        return -1;
    APP_QUE answer{};
    if (T_QueRead(View().QAUX, &answer, sizeof answer, request.rtype, 30) < 0) return -1;
    return answer.Command;
}

// A file uncompressed in place by a get inside a transaction is marked on
// the stored message: got again after the rollback it is not uncompressed a
// second time (which the compression library refuses, error 11).
TEST(ApiTransactions, AFileGotAgainAfterARollbackIsUncompressedOnce) {
    RunningNode node;
    ASSERT_TRUE(node.started()) << node.SysLog();
    const std::string text = TextBytes(60000);
    const std::string plain = node.Files() + "/plain.txt";
    const std::string unpacked = node.Files() + "/unpacked.txt";
    InChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        for (const char* queue : {"LOCALQ", "DISKQ"}) {
            SCOPED_TRACE(queue);
            WriteFile(plain, text);
            ASSERT_EQ(ZORCompFile(plain.c_str()), 0);
            ASSERT_EQ(PutCompressedFile(id, queue, plain + ".Z", "unpacked.txt"), kAnsPutOk);
            ASSERT_EQ(zor_begin(&id), 0);
            ZORMSG_INFO info{};
            EXPECT_EQ(GetBody(id, queue, &info, 0), "unpacked.txt");
            EXPECT_TRUE(ReadFile(unpacked) == text);
            ASSERT_EQ(zor_rollback(&id), 0) << id.zorerrno;
            EXPECT_EQ(GetBody(id, queue, &info, 0), "unpacked.txt");
            EXPECT_TRUE(ReadFile(unpacked) == text);
            std::remove(unpacked.c_str());
            std::remove((plain + ".Z").c_str());
        }
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

// How an application gets inside a transaction: a local login, or a
// session of the session form.
struct TxGetForm {
    const char* name;
    bool session;
};

ZOR_ID FormLogin(const TxGetForm& form) {
    ZOR_ID id{};
    if (!form.session) {
        EXPECT_EQ(zor_login(&id, 0, 0), 0);
        return id;
    }
    int error = -1;
    EXPECT_EQ(zor_zcli_conn(&error), 0);
    EXPECT_EQ(zor_zcli_login(&id, 5), 0) << id.zorerrno;
    return id;
}

int FormBegin(const TxGetForm& form, ZOR_ID& id) { return form.session ? zor_zcli_begin(&id) : zor_begin(&id); }
int FormRollback(const TxGetForm& form, ZOR_ID& id) {
    return form.session ? zor_zcli_rollback(&id) : zor_rollback(&id);
}
int FormLogout(const TxGetForm& form, ZOR_ID& id) { return form.session ? zor_zcli_logout(&id) : zor_logout(&id); }

// The body of the next message of the queue, restored whole, or "<error n>".
std::string FormGet(const TxGetForm& form, ZOR_ID& id, const char* queue) {
    if (!form.session) {
        ZORMSG_INFO info{};
        return GetBody(id, queue, &info, 5);
    }
    ZORMSG_INFO info{};
    std::strcpy(info.QueName, queue);
    info.FuncFlag = 1;
    char* content = nullptr;
    const int length = zor_zcli_getmsg(&id, &info, &content, 5, nullptr);
    if (length < 0) return "<error " + std::to_string(id.zorerrno) + ">";
    return std::string(content, static_cast<size_t>(length));
}

// A file decrypted and uncompressed in place by a get inside a transaction
// is marked on the stored message, whichever form of get did it: got again
// after the rollback it is neither decrypted nor uncompressed a second time
// (which would fail, or ruin the file).
TEST(ApiTransactions, AnEncryptedFileGotAgainAfterARollbackIsRestoredOnce) {
    RunningNode node;
    ASSERT_TRUE(node.started()) << node.SysLog();
    const std::string text = TextBytes(60000);
    const std::string plain = node.Files() + "/sealed.txt";
    const std::string sealed = plain + ".Z.crp";
    const std::string unpacked = node.Files() + "/opened.txt";
    for (const TxGetForm form : {TxGetForm{"zor_getmsg", false}, TxGetForm{"zor_zcli_getmsg", true}}) {
        for (const char* queue : {"LOCALQ", "DISKQ"}) {
            SCOPED_TRACE(std::string(form.name) + " of " + queue);
            InChild([&] {
                ZOR_ID id{};
                ASSERT_EQ(zor_login(&id, 0, 0), 0);
                WriteFile(plain, text);
                ASSERT_EQ(ZORCompFile(plain.c_str()), 0);
                ASSERT_GE(zorEncryptFile(queue, (plain + ".Z").c_str()), 0);
                ASSERT_EQ(PutCompressedFile(id, queue, sealed, "opened.txt", 1), kAnsPutOk);
                EXPECT_EQ(zor_logout(&id), 0);
            });
            InChild([&] {
                ZOR_ID id = FormLogin(form);
                ASSERT_EQ(FormBegin(form, id), 0) << id.zorerrno;
                EXPECT_EQ(FormGet(form, id, queue), "opened.txt");
                EXPECT_TRUE(ReadFile(unpacked) == text);
                ASSERT_EQ(FormRollback(form, id), 0) << id.zorerrno;
                EXPECT_EQ(FormGet(form, id, queue), "opened.txt");
                EXPECT_TRUE(ReadFile(unpacked) == text);
                EXPECT_EQ(FormLogout(form, id), 0);
            });
            for (const std::string& path : {plain, plain + ".Z", sealed, unpacked}) std::remove(path.c_str());
        }
    }
}

TEST(ApiTransactions, AProcessKilledInsideATransactionIsRolledBack) {
    RunningNode node;
    ASSERT_TRUE(node.started()) << node.SysLog();
    nodefix::Gate inside;
    const pid_t victim = nodefix::StartChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        ASSERT_EQ(Put(id, "DISKQ", "taken"), 0);
        ASSERT_EQ(Put(id, "DISKQ", "spared"), 0);
        ASSERT_EQ(zor_begin(&id), 0);
        ASSERT_EQ(Put(id, "DISKQ", "ghost"), 0);
        ZORMSG_INFO info{};
        ASSERT_EQ(GetBody(id, "DISKQ", &info, 0), "taken");
        ASSERT_EQ(DeleteNamed(id, "DISKQ", "spared"), 0);
        inside.Post();
        pause();
    });
    ASSERT_TRUE(inside.Wait(std::chrono::seconds(60)));
    kill(victim, SIGKILL);
    nodefix::WaitChild(victim);

    InChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        // The monitor notices the dead process within a few of its rounds.
        ZORMSG_INFO info{};
        // A getter waiting meanwhile is served by whichever returns first.
        const std::string first = GetBody(id, "DISKQ", &info, 60);
        const std::string both = first + "," + Drain(id, "DISKQ");
        EXPECT_TRUE(both == "taken,spared" || both == "spared,taken") << both;
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

}  // namespace
