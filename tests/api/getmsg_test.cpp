// zor_getmsg against a fake kernel: the request, the registration marks
// while the get waits, the message copied into the login's buffer, the
// kernel's refusals, stale answers, a kernel that is gone, and bodies and
// files the sender compressed and encrypted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "api/compress.h"
#include "api/handles.h"
#include "api/zorapi.h"
#include "api_node.h"
#include "crypt/zorcrypt.h"
#include "kernel/app_codes.h"
#include "node/env.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "node/segments.h"

namespace {

using namespace apitest;

// The two sides check the same shared tables at different moments: the kernel side while the get
// is blocked, the login side after it has returned. The values must differ between the two and be
// back in their resting state at the end.
TEST(ApiGet, ADeliveredMessageLandsInTheLoginsBuffer) {
    ApiNode node;  // TimeV 3
    ASSERT_TRUE(node.ok());
    const std::string data = TextBytes(3000);
    const pid_t kernel = StartFakeKernel([&] {
        APP_QUE request{};
        ASSERT_TRUE(NextRequest(&request));
        EXPECT_EQ(request.Command, AQCMD_GET);
        EXPECT_STREQ(request.QueName, kLocalQ);
        EXPECT_EQ(request.timeout, 3);  // 0 is raised to TimeV
        EXPECT_EQ(request.rtype, 10);
        ZORMSG_INFO selection{};
        std::string none;
        // A plain get sends only the selection record, so the text after it is empty, unlike the
        // event get, which puts its event record there.
        ASSERT_TRUE(TakeRequestData(request, &selection, &none));
        EXPECT_STREQ(selection.QueName, kLocalQ);
        EXPECT_STREQ(selection.MsgName, "stored");
        EXPECT_EQ(selection.MsgLen, 0);
        EXPECT_TRUE(none.empty());
        // While it waits the login is receiving and counted as ready.
        const PrgRgsRow& row = View().Api.AllPrgRgs[request.RgsLoc];
        // The row moves from 2 to 3 for the duration of the wait, and the program's counters move
        // with it: RNum 1 and WNum 0 now, RNum 0 and WNum 1 once the get is over.
        EXPECT_EQ(row.Status, 3);
        EXPECT_EQ(View().Api.PrgRunTbl[0].RNum, 1);
        EXPECT_EQ(View().Api.PrgRunTbl[0].WNum, 0);
        // Without this the TNum of 0 checked after the get would prove nothing. Starting from 1,
        // it shows that the get counted the message off again.
        View().Api.PrgRunTbl[0].TNum = 1;  // the kernel counted the message for the program

        ZORMSG_INFO info = Stored(kLocalQ, 3000);
        info.Expiry = 100;
        // The message is made ten seconds old so that the time spent in the queue is taken off its
        // Expiry: 100 - 10 leaves 90. The login side accepts 88 to 90, which allows two seconds
        // for the test itself to run.
        const int32_t stored = static_cast<int32_t>(std::time(nullptr)) - 10;
        ASSERT_EQ(Deliver(request, info, data, stored), 0);
        // Copied out, the message is told taken: only then may it leave its
        // queue.
        ExpectNamed(AQCMD_TAKEN, request, stored);
    });
    InChild([&] {
        ZOR_ID id = Login();
        ZORMSG_INFO info{};
        // The queue name counts only up to the blank. The kernel side checks that just kLocalQ
        // arrives in both the request and the selection.
        std::strcpy(info.QueName, "LQ1 extra");
        std::strcpy(info.MsgName, "stored");
        char* content = nullptr;
        ASSERT_EQ(zor_getmsg(&id, &info, &content, 0), 0);
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(info.MsgLen, 3000);
        EXPECT_TRUE(std::string(content, 3000) == data);
        EXPECT_STREQ(info.SrcNode, kPeerNode);
        EXPECT_GE(info.Expiry, 88);
        EXPECT_LE(info.Expiry, 90);
        EXPECT_EQ(FreeRcvBufUnits(), 64);  // the chain went back to the pool
        const PrgRgsRow& row = View().Api.AllPrgRgs[id.rgsLoc];
        EXPECT_EQ(row.Status, 2);
        EXPECT_EQ(View().Api.PrgRunTbl[0].RNum, 0);
        EXPECT_EQ(View().Api.PrgRunTbl[0].WNum, 1);
        EXPECT_EQ(View().Api.PrgRunTbl[0].TNum, 0);
        // The one live handle is the login's message buffer, which the API owns; the caller must
        // not use content after the logout.
        EXPECT_EQ(LiveHandleCount(), 1);
        EXPECT_EQ(zor_logout(&id), 0);
        EXPECT_EQ(LiveHandleCount(), 0);  // the logout freed the buffer
    });
    ExpectKernelOk(kernel);
}

// The refusals are placed between two successful gets, because the pointer handed out by the first
// has to stay valid through each failing get and is given up only when the second message arrives.
TEST(ApiGet, RefusalsMapToErrorsAndKeepThePreviousBuffer) {
    struct Case {
        int answer;
        int error;
    };
    // The last entry is an answer that does not belong to a get at all. It must end the call with
    // the general failure 31 and not be taken for a delivery.
    const std::vector<Case> cases = {
        {kAnsGetNoMsg, 41}, {kAnsGetFail, 31}, {kAnsQueUnknown, 32}, {kAnsRcvBufShort, 49}, {kAnsPutOk, 31}};
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const pid_t kernel = StartFakeKernel([&] {
        ServeDelivered(Stored(kLocalQ, 5), "first");
        for (const Case& c : cases)
            ServeGet([&](const APP_QUE& request) { Answer(request, c.answer, true); });
        ServeDelivered(Stored(kLocalQ, 6), "second");
    });
    InChild([&] {
        ZOR_ID id = Login();
        ZORMSG_INFO info{};
        std::strcpy(info.QueName, kLocalQ);
        char* first = nullptr;
        ASSERT_EQ(zor_getmsg(&id, &info, &first, 5), 0);
        EXPECT_EQ(std::string(first, 5), "first");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.answer);
            char* content = nullptr;
            EXPECT_EQ(zor_getmsg(&id, &info, &content, -1), -1);
            EXPECT_EQ(id.zorerrno, c.error);
            // A refused get must leave the receiving state as well, or the login would still look
            // as if it were waiting.
            EXPECT_EQ(View().Api.AllPrgRgs[id.rgsLoc].Status, 2);
        }
        EXPECT_EQ(std::string(first, 5), "first");  // still the login's buffer
        EXPECT_EQ(LiveHandleCount(), 1);
        char* second = nullptr;
        ASSERT_EQ(zor_getmsg(&id, &info, &second, 5), 0);
        // From here on first points to freed memory and must not be read again.
        EXPECT_EQ(std::string(second, 6), "second");
        EXPECT_EQ(LiveHandleCount(), 1);  // the first buffer was freed
        // Seven gets have run by now, five of them refused. If a single path forgot to move the
        // counters back, the difference would show here.
        EXPECT_EQ(View().Api.PrgRunTbl[0].RNum, 0);
        EXPECT_EQ(View().Api.PrgRunTbl[0].WNum, 1);
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
}

// A delivery to a get that no longer waits is nobody's: the API gives the
// message back to the kernel, naming it as the delivery did (it never left
// its queue), and takes the answer meant for this get.
TEST(ApiGet, AStaleDeliveryGoesBackToItsQueueAndItsUnitsToThePool) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const std::string data = TextBytes(2000);
    const pid_t kernel = StartFakeKernel([&] {
        // The request is copied out of the callback because the give-back, which is checked after
        // the get has been answered, must name the same request.
        APP_QUE get{};
        ServeGet([&](const APP_QUE& request) {
            get = request;
            // The last argument makes this a delivery meant for another receiver. The real answer
            // is sent right behind it, so the get must discard the first and go on waiting to
            // reach the second and end with 41.
            ASSERT_EQ(Deliver(request, Stored(kLocalQ, 2000), data, 0, -7), 0);
            Answer(request, kAnsGetNoMsg, true);
        });
        // The message never left its queue: the give-back names it.
        ExpectNamed(AQCMD_GIVEBACK, get, 0);
    });
    InChild([&] {
        ZOR_ID id = Login();
        ZORMSG_INFO info{};
        std::strcpy(info.QueName, kLocalQ);
        char* content = nullptr;
        EXPECT_EQ(zor_getmsg(&id, &info, &content, 5), -1);
        EXPECT_EQ(id.zorerrno, 41);
        // All 64 units are free again although the message was never handed to the caller. The
        // units are returned separately from the message itself, which goes back through the
        // give-back.
        EXPECT_EQ(FreeRcvBufUnits(), 64);
        // No chain may stay noted as held by this login, since its units are already in the pool
        // and a later cleanup would free them twice.
        EXPECT_EQ(View().Api.AllPrgRgs[id.rgsLoc].HeldChain, -1);
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
    // The log must show both steps: that the receiver did not match, and which message was then
    // given back.
    EXPECT_NE(node.SysLog().find("zor_getmsg: rcver verified failed, "), std::string::npos);
    EXPECT_NE(node.SysLog().find("zor_getmsg: message 1234.5.6 of [" + std::string(kLocalQ) +
                                 "] had no receiver, given back to the kernel"),
              std::string::npos)
        << node.SysLog();
}

// Got inside a transaction, a stale delivery already sits in the
// transaction, whose rollback returns it: giving it back too would deliver
// it twice. Only its units go back to the pool.
TEST(ApiGet, AStaleDeliveryInsideATransactionIsLeftToTheRollback) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const pid_t kernel = StartFakeKernel([&] {
        ServeGet([&](const APP_QUE& request) {
            // The get has to carry the transaction mark. It is the only difference in the request
            // from the test above, and it decides what happens to the stale message.
            EXPECT_EQ(request.TxFlag, kTxFlagInTx);
            ASSERT_EQ(Deliver(request, Stored(kLocalQ, 2000), TextBytes(2000), 0, -7), 0);
            Answer(request, kAnsGetNoMsg, true);
        });
        // The very next request must be the rollback. If the API also gave the message back, that
        // request would arrive here first and fail the command check.
        APP_QUE next{};
        ASSERT_TRUE(NextRequest(&next));
        EXPECT_EQ(next.Command, AQCMD_ROLLBACK);
        Answer(next, kAnsRollbackOk);
    });
    InChild([&] {
        ZOR_ID id = Login();
        // The first request the kernel side serves is the get, so zor_begin must succeed without
        // asking the kernel.
        ASSERT_EQ(zor_begin(&id), 0);
        ZORMSG_INFO info{};
        std::strcpy(info.QueName, kLocalQ);
        char* content = nullptr;
        EXPECT_EQ(zor_getmsg(&id, &info, &content, 5), -1);
        EXPECT_EQ(id.zorerrno, 41);
        EXPECT_EQ(FreeRcvBufUnits(), 64);
        EXPECT_EQ(View().Api.AllPrgRgs[id.rgsLoc].HeldChain, -1);
        EXPECT_EQ(zor_rollback(&id), 0);
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
    EXPECT_NE(node.SysLog().find("] had no receiver, left to the rollback of its transaction"), std::string::npos)
        << node.SysLog();
}

// The kernel side takes the request, sets its own Pid in the shared table to 0 and never answers.
// Nothing will wake the get with a result, so it has to find out by itself that nobody is there.
TEST(ApiGet, AGetThatTheKernelNeverAnswersFailsWithSevenWhenItIsGone) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    // The kernel dies once the get is asked.
    const pid_t kernel = StartFakeKernel(
        [&] { ServeGet([](const APP_QUE&) { View().Krnl.Ctrl->KrnlPrgTbl[kPrgKernel].Pid = 0; }); });
    InChild([&] {
        ZOR_ID id = Login();
        ZORMSG_INFO info{};
        std::strcpy(info.QueName, kLocalQ);
        char* content = nullptr;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(zor_getmsg(&id, &info, &content, -1), -1);
        EXPECT_EQ(id.zorerrno, 7);
        // The bound is generous on purpose: it does not measure how fast the loss is noticed, only
        // that the get does not hang.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        // The waiting state must be undone on this path too, even though no answer arrived to end
        // it.
        EXPECT_EQ(View().Api.AllPrgRgs[id.rgsLoc].Status, 2);
        EXPECT_EQ(View().Api.PrgRunTbl[0].WNum, 1);
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
    EXPECT_NE(node.SysLog().find("There must be some trouble with the zord kernal, may be dead!!!."),
              std::string::npos);
}

TEST(ApiGet, CompressedAndEncryptedBodiesAreRestored) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const std::string text = TextBytes(30000);
    struct Case {
        bool compress;
        bool encrypt;
    };
    // The combination with neither step is left out, as the plain deliveries of the tests above
    // cover it.
    const std::vector<Case> cases = {{true, true}, {true, false}, {false, true}};
    const pid_t kernel = StartFakeKernel([&] {
        for (const Case& c : cases) {
            const std::string body = SealBody(kLocalQ, text, c.compress, c.encrypt);
            ASSERT_FALSE(body.empty());
            ZORMSG_INFO info = Stored(kLocalQ, static_cast<int>(body.size()));
            info.CompressFlag = c.compress ? 1 : 0;
            info.CryptFlag = c.encrypt ? 1 : 0;
            // The restored length travels next to the body: MsgLen is the sealed size, OrgMsgLen
            // the 30000 bytes that the caller finally sees in MsgLen.
            info.OrgMsgLen = static_cast<int>(text.size());
            ServeDelivered(info, body);
        }
        // A declared length the body does not match is no reason to overrun;
        // a body that cannot be restored goes back to its queue.
        const std::string body = SealBody(kLocalQ, text, true, false);
        ZORMSG_INFO liar = Stored(kLocalQ, static_cast<int>(body.size()));
        liar.CompressFlag = 1;
        // The body expands to 30000 bytes while the message promises 10. A get that trusted the
        // promise for its buffer and the body for its copy would write far past the end, so error
        // 11 is expected.
        liar.OrgMsgLen = 10;
        ServeDelivered(liar, body, AQCMD_GIVEBACK);
        liar.OrgMsgLen = -1;
        ServeDelivered(liar, body, AQCMD_GIVEBACK);
        // These are 16 plain bytes marked as encrypted. Decryption has to fail with 9, which tells
        // this case apart from the failed decompressions with 11.
        ZORMSG_INFO sealed = Stored(kLocalQ, 16);
        sealed.CryptFlag = 1;
        // The last argument names what the kernel side expects after its delivery: here the
        // give-back, and without it the word that the message was taken.
        ServeDelivered(sealed, TextBytes(16), AQCMD_GIVEBACK);
    });
    InChild([&] {
        ZOR_ID id = Login();
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.compress << c.encrypt);
            ZORMSG_INFO info{};
            std::strcpy(info.QueName, kLocalQ);
            char* content = nullptr;
            ASSERT_EQ(zor_getmsg(&id, &info, &content, 5), 0);
            EXPECT_EQ(info.MsgLen, 30000);
            EXPECT_TRUE(std::string(content, 30000) == text);
        }
        ZORMSG_INFO info{};
        std::strcpy(info.QueName, kLocalQ);
        char* content = nullptr;
        EXPECT_EQ(zor_getmsg(&id, &info, &content, 5), -1);
        EXPECT_EQ(id.zorerrno, 11);
        // The same record is both the selection and the place where the message's description is
        // stored, so the queue name is set again before each further get.
        std::strcpy(info.QueName, kLocalQ);
        EXPECT_EQ(zor_getmsg(&id, &info, &content, 5), -1);
        EXPECT_EQ(id.zorerrno, 11);
        std::strcpy(info.QueName, kLocalQ);
        EXPECT_EQ(zor_getmsg(&id, &info, &content, 5), -1);  // not a ciphertext of this key
        EXPECT_EQ(id.zorerrno, 9);
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
}

// A file message carries only a name, and the get works on the file of that name in the receive
// directory. The test therefore checks both the restored files and the names that must not be
// followed.
TEST(ApiGet, ReceivedFilesAreRestoredInPlaceUnderSafeNamesOnly) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const std::string files = node.SndFilesDir();  // also the receive-files directory
    const std::string original = TextBytes(50000);
    const pid_t kernel = StartFakeKernel([&] {
        // The file as a sending API leaves it: compressed, then encrypted.
        WriteFile(files + "/src.txt", original);
        // Each step adds its own ending: src.txt becomes src.txt.Z and then src.txt.Z.crp. Since
        // compression came first, restoring must decrypt first and then decompress.
        ASSERT_EQ(ZORCompFile((files + "/src.txt").c_str()), 0);
        ASSERT_GE(zorEncryptFile(kLocalQ, (files + "/src.txt.Z").c_str()), 0);
        std::filesystem::rename(files + "/src.txt.Z.crp", files + "/in.txt");
        // The length is that of the name "in.txt", six characters, and not of the file.
        ZORMSG_INFO info = Stored(kLocalQ, 6, FILE_MSG);
        info.CompressFlag = 1;
        info.CryptFlag = 1;
        ServeDelivered(info, "in.txt");

        for (const char* name : {"../in.txt", "/etc/hosts", "missing.txt"}) {
            ZORMSG_INFO bad = Stored(kLocalQ, static_cast<int>(std::strlen(name)), FILE_MSG);
            // The encryption mark gives the get a reason to touch the named file; without it there
            // would be nothing to restore and the names would not be put to the test.
            bad.CryptFlag = 1;
            ServeDelivered(bad, name, AQCMD_GIVEBACK);
        }
        // Both marks: done in an earlier get of the transaction.
        WriteFile(files + "/done.txt", "plain");
        ZORMSG_INFO done = Stored(kLocalQ, 8, FILE_MSG);
        done.CompressFlag = 1;
        done.CryptFlag = 1;
        // The value sets two bits, 0x40000000 and 0x20000000. The flags still say compressed and
        // encrypted, but the file is already plain, so restoring it a second time would fail or
        // spoil it.
        done.ReportType = 0x60000000;
        ServeDelivered(done, "done.txt");
        // Type 5 is neither a buffer nor a file message here. The get refuses it with 23 and gives
        // it back.
        ZORMSG_INFO odd = Stored(kLocalQ, 3, 5);
        ServeDelivered(odd, "odd", AQCMD_GIVEBACK);
    });
    InChild([&] {
        ZOR_ID id = Login();
        ZORMSG_INFO info{};
        std::strcpy(info.QueName, kLocalQ);
        char* content = nullptr;
        ASSERT_EQ(zor_getmsg(&id, &info, &content, 5), 0);
        EXPECT_EQ(std::string(content, info.MsgLen), "in.txt");
        EXPECT_TRUE(ReadFile(files + "/in.txt") == original);
        // The compressed file between the two steps must be gone as well, not just the encrypted
        // one.
        EXPECT_FALSE(std::filesystem::exists(files + "/in.txt.Z"));
        // The errors follow the order of the names: the one climbing out of the directory and the
        // absolute one give 36, the missing file gives 108.
        for (int expected : {36, 36, 108}) {
            std::strcpy(info.QueName, kLocalQ);
            EXPECT_EQ(zor_getmsg(&id, &info, &content, 5), -1);
            EXPECT_EQ(id.zorerrno, expected);
        }
        std::strcpy(info.QueName, kLocalQ);
        ASSERT_EQ(zor_getmsg(&id, &info, &content, 5), 0);
        EXPECT_EQ(ReadFile(files + "/done.txt"), "plain");
        std::strcpy(info.QueName, kLocalQ);
        EXPECT_EQ(zor_getmsg(&id, &info, &content, 5), -1);
        EXPECT_EQ(id.zorerrno, 23);
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
    // Restoring replaces a file in place, so a followed absolute name could have destroyed this
    // one.
    EXPECT_TRUE(std::filesystem::exists("/etc/hosts"));
}

// No fake kernel is started, so a call that got as far as sending a request would find nobody to
// answer it. All these refusals must come from the API's own checks.
TEST(ApiGet, BadCallsAreRefusedBeforeARequest) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    InChild([&] {
        ZOR_ID id{};
        ZORMSG_INFO info{};
        std::strcpy(info.QueName, kLocalQ);
        char* content = nullptr;
        EXPECT_EQ(zor_getmsg(&id, &info, nullptr, 5), -1);
        // The id is still empty at this point, and the missing login is reported as 13.
        EXPECT_EQ(zor_getmsg(&id, &info, &content, 5), -1);
        EXPECT_EQ(id.zorerrno, 13);
        id = Login();
        EXPECT_EQ(zor_getmsg(&id, nullptr, &content, 5), -1);
        EXPECT_EQ(id.zorerrno, 3);
        info.QueName[0] = 0;
        EXPECT_EQ(zor_getmsg(&id, &info, &content, 5), -1);
        EXPECT_EQ(id.zorerrno, 32);
        // The copy is a genuine login except for its row number. Error 24 shows that the API
        // compares the id with the row it points to and does not rely on the number alone.
        ZOR_ID stranger = id;
        stranger.rgsLoc = 1;
        std::strcpy(info.QueName, kLocalQ);
        EXPECT_EQ(zor_getmsg(&stranger, &info, &content, 5), -1);
        EXPECT_EQ(stranger.zorerrno, 24);
        // None of the refused calls may have left the real login marked as receiving.
        EXPECT_EQ(View().Api.AllPrgRgs[id.rgsLoc].Status, 2);
        zor_logout(&id);
    });
}

}  // namespace
