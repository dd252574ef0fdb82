// zor_putmsg against a fake kernel: the request and the chain it builds,
// the checks that refuse a message before anything is sent, the bodies it
// compresses and encrypts, file messages, and the kernel's answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/compress.h"
#include "api/zorapi.h"
#include "api_node.h"
#include "crypt/zorcrypt.h"
#include "kernel/app_codes.h"
#include "node/bqs.h"
#include "node/segments.h"

namespace {

using namespace apitest;

// The kernel side checks what arrives, the child checks what the call writes back to its caller.
// Both sides look at the same single put.
TEST(ApiPut, ABufferMessageTravelsInAChainWithAPutRequest) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const std::string data = TextBytes(5000);
    const pid_t kernel = StartFakeKernel([&] {
        APP_QUE request{};
        ASSERT_TRUE(NextRequest(&request));
        EXPECT_EQ(request.mtype, kQueMtypeRequest);
        EXPECT_EQ(request.Command, AQCMD_PUT);
        EXPECT_STREQ(request.QueName, kLocalQ);
        EXPECT_EQ(request.RgsLoc, 0);
        // This is the message type on which the login in slot 0 waits for its answer; a later test
        // writes to type 10 to reach that login.
        EXPECT_EQ(request.rtype, 10);
        EXPECT_EQ(request.TxFlag, 0);
        // The 1 passed as the last argument of zor_putmsg asks for a wait and is not a number of
        // seconds: the request carries 120, and 0 for M_NOWAIT.
        EXPECT_EQ(request.timeout, 120);
        // The chain is sized for 308 bytes on top of the body, so MsgLen alone does not give the
        // number of units.
        EXPECT_EQ(request.bufNum, 6);  // 5000 + 308 bytes
        // The stamp is taken in the child and compared with a later clock reading here, so up to
        // two seconds of difference are allowed.
        EXPECT_LE(std::abs(request.QueryTime - static_cast<int32_t>(std::time(nullptr))), 2);
        ZORMSG_INFO info{};
        std::string got;
        ASSERT_TRUE(TakeRequestData(request, &info, &got));
        EXPECT_EQ(got, data);
        EXPECT_STREQ(info.VersionId, "630");
        EXPECT_STREQ(info.QueName, kLocalQ);
        EXPECT_STREQ(info.MsgName, "order");
        EXPECT_STREQ(info.SrcNode, kLocalNode);
        EXPECT_EQ(info.MsgLen, 5000);
        EXPECT_EQ(info.OrgMsgLen, 5000);
        // The caller asked for priority 11, which is replaced by 4 instead of being refused.
        EXPECT_EQ(info.PriorNo, 4);
        // The slot is the part of MsgId.time above 100000: 0 for this login, while slot 1 would
        // give a value from 100000 to 199999. That keeps the ids of two logins apart.
        EXPECT_EQ(info.MsgId.time / 100000, 0);
        EXPECT_EQ(info.MsgId.id, 1);
        Answer(request, kAnsPutOk);
    });
    InChild([&] {
        ZOR_ID id = Login();
        // The blank in the queue name and the tab in the message name test where texts are cut:
        // the kernel must see kLocalQ and "order", while the caller's record keeps both full
        // texts.
        ZORMSG_INFO info = BufferMessage("LQ1 trailing", data);
        std::strcpy(info.MsgName, "order\tx");
        info.PriorNo = 11;
        std::string content = data;
        ASSERT_EQ(zor_putmsg(&id, &info, content.data(), 1), 0);
        // The record tells what was sent; the caller's texts stay as given.
        EXPECT_EQ(info.PriorNo, 4);
        EXPECT_STREQ(info.VersionId, "630");
        EXPECT_STREQ(info.SrcNode, kLocalNode);
        EXPECT_EQ(info.MsgId.id, 1);
        EXPECT_STREQ(info.QueName, "LQ1 trailing");
        EXPECT_STREQ(info.MsgName, "order\tx");
        EXPECT_EQ(content, data);
        EXPECT_EQ(FreeSndBufUnits(), 64);  // the kernel took the chain
        EXPECT_EQ(zor_logout(&id), 0);
    });
    ExpectKernelOk(kernel);
}

TEST(ApiPut, EachKernelAnswerMapsToItsErrorNumber) {
    struct Case {
        int answer;
        int result;
        int error;
    };
    // Kernel and child walk this one list in the same order. The last entry, 99, is no known
    // answer and must end in the general error 31, just like kAnsPutFail.
    const std::vector<Case> cases = {
        {kAnsPutOk, 0, 0},         {kAnsQueUnknown, -1, 32},  {kAnsPriorUnknown, -1, 43},
        {kAnsSndQNoDes, -1, 47},   {kAnsSndQNoUnits, -1, 45}, {kAnsRcvQNoDes, -1, 48},
        {kAnsRcvQNoUnits, -1, 46}, {kAnsPutFail, -1, 31},     {99, -1, 31},
    };
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const pid_t kernel = StartFakeKernel([&] {
        for (const Case& c : cases) ServePut(c.answer);
    });
    InChild([&] {
        ZOR_ID id = Login();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.answer);
            ZORMSG_INFO info = BufferMessage(kSendQ, "x");
            // The number is cleared so that one left by an earlier case cannot pass for the result
            // of this one.
            id.zorerrno = 0;
            // The cast is needed because zor_putmsg takes a writable pointer. It relies on the
            // call leaving the caller's text alone, as writing to a literal is undefined.
            EXPECT_EQ(zor_putmsg(&id, &info, const_cast<char*>("x"), 1), c.result);
            EXPECT_EQ(id.zorerrno, c.error);
        }
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
    // The log is read after both processes have ended, so the lines of the failed puts are in it.
    EXPECT_NE(node.SysLog().find("zor_putmsg fail, qout="), std::string::npos);
}

TEST(ApiPut, AStaleAnswerIsSkippedAndLeftoversAreDrainedFirst) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    // The gate is made before the kernel process starts, so that both processes can use it.
    nodefix::Gate leftoverWritten;
    const pid_t kernel = StartFakeKernel([&] {
        // An answer that an earlier call of the login gave up waiting for.
        APP_QUE left{};
        left.mtype = 10;
        left.Command = kAnsQueUnknown;
        ASSERT_EQ(T_QueWrite(View().QAUX, &left, sizeof left), 0);
        // Posted after the write, so the child begins its put with the leftover already in the
        // queue. Otherwise the message might come in during the wait and test the stamp check
        // instead of the draining.
        leftoverWritten.Post();

        APP_QUE request{};
        ASSERT_TRUE(NextRequest(&request));
        ASSERT_TRUE(TakeRequestData(request, nullptr, nullptr));
        Answer(request, kAnsQueUnknown, false, -5);  // stale: another stamp
        // The valid answer follows the stale one, so the put has to read on after a mismatch
        // instead of giving up.
        Answer(request, kAnsPutOk);
    });
    InChild([&] {
        ZOR_ID id = Login();
        ASSERT_TRUE(leftoverWritten.Wait());
        ZORMSG_INFO info = BufferMessage(kLocalQ, "abc");
        // Both wrong answers carry kAnsQueUnknown, which would give -1 and 32. A result of 0
        // therefore shows that neither was taken for the real one.
        EXPECT_EQ(zor_putmsg(&id, &info, const_cast<char*>("abc"), 1), 0);
        EXPECT_EQ(id.zorerrno, 0);
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
    const std::string log = node.SysLog();
    EXPECT_NE(log.find("zor_putmsg: T_QueRead get something previously left, qaux="), std::string::npos);
    EXPECT_NE(log.find("zor_putmsg: rcver verified failed, "), std::string::npos);
}

TEST(ApiPut, ANoWaitPutReturnsOnceTheRequestIsWritten) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const pid_t kernel = StartFakeKernel([&] {
        APP_QUE request{};
        ASSERT_TRUE(NextRequest(&request));
        EXPECT_EQ(request.timeout, 0);
        ZORMSG_INFO info{};
        std::string data;
        ASSERT_TRUE(TakeRequestData(request, &info, &data));
        // The kernel ends here without an answer, so a put that waited for one could not return 0.
        EXPECT_EQ(data, "now");
    });
    InChild([&] {
        ZOR_ID id = Login();
        ZORMSG_INFO info = BufferMessage(kLocalQ, "now");
        EXPECT_EQ(zor_putmsg(&id, &info, const_cast<char*>("now"), M_NOWAIT), 0);
        // A report or a transaction needs the answer.
        info.ReportType = 1;
        EXPECT_EQ(zor_putmsg(&id, &info, const_cast<char*>("now"), M_NOWAIT), -1);
        EXPECT_EQ(id.zorerrno, 3);
        // The report is switched off again so that the next refusal is due to the transaction
        // alone; both causes give error 3.
        info.ReportType = 0;
        // The flag is set by hand instead of by zor_begin, because the kernel serves a single
        // request, and it is cleared again before the logout.
        id.transFlag = 1;
        EXPECT_EQ(zor_putmsg(&id, &info, const_cast<char*>("now"), M_NOWAIT), -1);
        EXPECT_EQ(id.zorerrno, 3);
        id.transFlag = 0;
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
}

TEST(ApiPut, BadMessagesAreRefusedBeforeAnythingIsSent) {
    ApiNode node;  // TimeV 3
    ASSERT_TRUE(node.ok());
    InChild([&] {
        ZOR_ID id{};
        ZORMSG_INFO info = BufferMessage(kLocalQ, "abc");
        char abc[] = "abc";
        // Without an id there is no place for an error number, so the result is all that can be
        // checked.
        EXPECT_EQ(zor_putmsg(nullptr, &info, abc, 1), -1);
        EXPECT_EQ(zor_putmsg(&id, &info, abc, 1), -1);
        EXPECT_EQ(id.zorerrno, 13);
        id = Login();
        ZOR_ID stranger = id;
        // Slot 2 lies within the node's range but does not belong to this login, so the copy is
        // refused with 24.
        stranger.rgsLoc = 2;
        EXPECT_EQ(zor_putmsg(&stranger, &info, abc, 1), -1);
        EXPECT_EQ(stranger.zorerrno, 24);

        struct Case {
            const char* what;
            void (*change)(ZORMSG_INFO&);
            int error;
        };
        // Each entry spoils one field of a valid record for "abc". With TimeV 3 the expiries 0 and
        // 3 are the two ends of the refused range. The last entry claims 2 bytes for a file text
        // of 3, so the length of a file message must match its text.
        const Case cases[] = {
            {"empty queue name", [](ZORMSG_INFO& m) { m.QueName[0] = 0; }, 32},
            {"negative length", [](ZORMSG_INFO& m) { m.MsgLen = -1; }, 34},
            {"expiry 0", [](ZORMSG_INFO& m) { m.Expiry = 0; }, 35},
            {"expiry TimeV", [](ZORMSG_INFO& m) { m.Expiry = 3; }, 35},
            {"event type", [](ZORMSG_INFO& m) { m.MsgType = EVENT_MSG; }, 3},
            {"file of 0 bytes", [](ZORMSG_INFO& m) { m.MsgType = FILE_MSG, m.MsgLen = 0; }, 34},
            {"file length not the text's", [](ZORMSG_INFO& m) { m.MsgType = FILE_MSG, m.MsgLen = 2; }, 34},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The record is built anew for each case, so the damage of one does not carry over to
            // the next.
            ZORMSG_INFO bad = BufferMessage(kLocalQ, "abc");
            c.change(bad);
            id.zorerrno = 0;
            EXPECT_EQ(zor_putmsg(&id, &bad, abc, 1), -1);
            EXPECT_EQ(id.zorerrno, c.error);
        }
        EXPECT_EQ(zor_putmsg(&id, nullptr, abc, 1), -1);
        EXPECT_EQ(id.zorerrno, 3);
        ZORMSG_INFO file = BufferMessage(kLocalQ, "abc");
        file.MsgType = FILE_MSG;
        EXPECT_EQ(zor_putmsg(&id, &file, nullptr, 1), -1);
        EXPECT_EQ(id.zorerrno, 36);
        // The refusals, with no kernel running to free anything, must leave the pool at its full
        // 64 units.
        EXPECT_EQ(FreeSndBufUnits(), 64);
        zor_logout(&id);
    });
    const std::string log = node.SysLog();
    EXPECT_NE(log.find("zor_putmsg:Expiry can't be in [0,TIMEV]!"), std::string::npos);
    EXPECT_NE(log.find("zor_putmsg:MsgLen INVALID!"), std::string::npos);
}

TEST(ApiPut, ExpiryAboveTimeVAndNoExpiryPass) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const pid_t kernel = StartFakeKernel([&] {
        // These are the values next to the refused range 0 to 3: -1 stands for no expiry and 4 is
        // the first above TimeV. The child sends them in the same order.
        for (int expiry : {-1, 4}) {
            ZORMSG_INFO info{};
            ServePut(kAnsPutOk, &info);
            EXPECT_EQ(info.Expiry, expiry);
        }
    });
    InChild([&] {
        ZOR_ID id = Login();
        for (int expiry : {-1, 4}) {
            ZORMSG_INFO info = BufferMessage(kLocalQ, "e");
            info.Expiry = expiry;
            EXPECT_EQ(zor_putmsg(&id, &info, const_cast<char*>("e"), 1), 0);
        }
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
}

TEST(ApiPut, BodiesAreCompressedAndEncryptedOnRequest) {
    // The text is made to shrink and the noise is not, so the two bodies take both ways through
    // the compression step.
    const std::string text = TextBytes(20000);
    const std::string noise = NoiseBytes(3000);
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const pid_t kernel = StartFakeKernel([&] {
        ZORMSG_INFO info{};
        std::string data;
        // Compressible text: compressed, then encrypted.
        ServePut(kAnsPutOk, &info, &data);
        EXPECT_EQ(info.CompressFlag, 1);
        EXPECT_EQ(info.CryptFlag, 1);
        EXPECT_EQ(info.OrgMsgLen, 20000);
        // MsgLen counts the bytes that travel, OrgMsgLen the body before compression. A receiver
        // needs both to get the text back.
        EXPECT_EQ(info.MsgLen, static_cast<int>(data.size()));
        EXPECT_LT(data.size(), text.size());
        EXPECT_EQ(UnsealBody(info, data), text);
        // Noise does not shrink: sent uncompressed, still encrypted.
        ServePut(kAnsPutOk, &info, &data);
        EXPECT_EQ(info.CompressFlag, 0);
        EXPECT_EQ(info.CryptFlag, 1);
        EXPECT_EQ(UnsealBody(info, data), noise);
        // To a local receive queue nothing is done; flags 4 stay.
        ServePut(kAnsPutOk, &info, &data);
        EXPECT_EQ(info.CompressFlag, 0);
        EXPECT_EQ(info.CryptFlag, 0);
        EXPECT_EQ(data, text);
        ServePut(kAnsPutOk, &info, &data);
        EXPECT_EQ(info.CompressFlag, 4);
        EXPECT_EQ(info.CryptFlag, 4);
        // With flags of 4 the caller's 123 goes through although the body has 20000 bytes. In the
        // first message, where the API does the compressing, it sets OrgMsgLen to 20000 itself.
        EXPECT_EQ(info.OrgMsgLen, 123);
        EXPECT_EQ(data, text);
    });
    InChild([&] {
        ZOR_ID id = Login();
        ZORMSG_INFO info = BufferMessage(kSendQ, text);
        info.CompressFlag = 1;
        info.CryptFlag = 1;
        std::string content = text;
        ASSERT_EQ(zor_putmsg(&id, &info, content.data(), 1), 0);
        // Compression and encryption work on another buffer: the caller's text is unchanged, while
        // the record reports what was done.
        EXPECT_EQ(content, text);
        EXPECT_EQ(info.CompressFlag, 1);
        EXPECT_EQ(info.OrgMsgLen, 20000);

        info = BufferMessage(kSendQ, noise);
        info.CompressFlag = 1;
        info.CryptFlag = 1;
        content = noise;
        ASSERT_EQ(zor_putmsg(&id, &info, content.data(), 1), 0);

        // The same two flags as before, but for a local receive queue, so the body must arrive as
        // plain text with both flags back at 0.
        info = BufferMessage(kLocalQ, text);
        info.CompressFlag = 1;
        info.CryptFlag = 1;
        content = text;
        ASSERT_EQ(zor_putmsg(&id, &info, content.data(), 1), 0);

        info = BufferMessage(kLocalQ, text);
        info.CompressFlag = 4;
        info.CryptFlag = 4;
        info.OrgMsgLen = 123;
        ASSERT_EQ(zor_putmsg(&id, &info, content.data(), 1), 0);
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
}

TEST(ApiPut, ALineWithApiSecEncryptsInsteadOfTheApi) {
    ApiNodeConfig config;
    // The setting has to be in the config before the node is built from it.
    config.apiSecLine = true;
    ApiNode node(config);
    ASSERT_TRUE(node.ok());
    const pid_t kernel = StartFakeKernel([&] {
        ZORMSG_INFO info{};
        std::string data;
        ServePut(kAnsPutOk, &info, &data);
        // The caller asks for encryption on a send queue, where the API would do it otherwise.
        // Here the body must arrive readable and with the flag at 0, leaving the work to the line.
        EXPECT_EQ(info.CryptFlag, 0);
        EXPECT_EQ(data, "secret");
    });
    InChild([&] {
        ZOR_ID id = Login();
        ZORMSG_INFO info = BufferMessage(kSendQ, "secret");
        info.CryptFlag = 1;
        EXPECT_EQ(zor_putmsg(&id, &info, const_cast<char*>("secret"), 1), 0);
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
}

TEST(ApiPut, AMessageTooBigForThePoolFailsAndTakesNoUnit) {
    ApiNode node;  // 64 units of SndBuf
    ASSERT_TRUE(node.ok());
    InChild([&] {
        ZOR_ID id = Login();
        // The body is filled to 64 * 1024 bytes, and the 308 bytes of a chain's overhead come on
        // top, which is more than the 64 units can take.
        std::string big(64 * 1024, 'b');
        ZORMSG_INFO info = BufferMessage(kLocalQ, big);
        EXPECT_EQ(zor_putmsg(&id, &info, big.data(), 1), -1);
        EXPECT_EQ(id.zorerrno, 229);
        // Units gathered before the pool ran out must have been given back, or later puts would
        // find fewer.
        EXPECT_EQ(FreeSndBufUnits(), 64);
        zor_logout(&id);
    });
}

// File messages: the names sent for the content the caller gives.
TEST(ApiPut, FileMessagesNameTheFullSourceAndAPlainTarget) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const std::string files = node.SndFilesDir();
    WriteFile(files + "/a.txt", "alpha");
    WriteFile(files + "/dir/b.txt", "beta");
    // This file lies outside the send-files directory, so it can be named by its full path only.
    const std::string elsewhere = node.dir().root() + "/home/c.txt";
    WriteFile(elsewhere, "gamma");
    struct Case {
        std::string content;
        std::string sent;
    };
    // A relative source is completed with the send-files directory, and backslashes become
    // slashes. Without a target the last part of the source is used, so dir\b.txt is sent as
    // b.txt. A given target may hold a subdirectory, as sub/t.txt does.
    const std::vector<Case> cases = {
        {"a.txt", "\"" + files + "/a.txt\" \"a.txt\""},
        {"a.txt  x.txt", "\"" + files + "/a.txt\" \"x.txt\""},
        {"dir\\b.txt", "\"" + files + "/dir/b.txt\" \"b.txt\""},
        {"\"" + elsewhere + "\"", "\"" + elsewhere + "\" \"c.txt\""},
        {"\"" + elsewhere + "\" \"sub/t.txt\"", "\"" + elsewhere + "\" \"sub/t.txt\""},
    };
    const pid_t kernel = StartFakeKernel([&] {
        for (const Case& c : cases) {
            ZORMSG_INFO info{};
            std::string data;
            ServePut(kAnsPutOk, &info, &data);
            EXPECT_EQ(data, c.sent);
            EXPECT_EQ(info.MsgType, FILE_MSG);
            EXPECT_EQ(info.MsgLen, static_cast<int>(c.sent.size()));
        }
    });
    InChild([&] {
        ZOR_ID id = Login();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.content);
            std::string content = c.content;
            ZORMSG_INFO info = BufferMessage(kLocalQ, content);
            info.MsgType = FILE_MSG;
            EXPECT_EQ(zor_putmsg(&id, &info, content.data(), 1), 0);
            EXPECT_EQ(content, c.content);  // the caller's text is never rewritten
            // MsgLen now counts the rewritten pair of names, not the text passed in: "a.txt" went
            // in with length 5 and comes back longer. A caller that reuses the record must set the
            // length again.
            EXPECT_EQ(info.MsgLen, static_cast<int>(c.sent.size()));
        }
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
}

TEST(ApiPut, FileNamesThatCannotBeSentAreRefused) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    // The file exists, so the cases with error 36 fail because of how the names are written and
    // not because a.txt is missing.
    WriteFile(node.SndFilesDir() + "/a.txt", "alpha");
    InChild([&] {
        ZOR_ID id = Login();
        struct Case {
            const char* content;
            int error;
        };
        // The groups are: a source with ./ or ../, also with a backslash; a full path as target,
        // with or without a drive or quotes; a quote left open; a target that ends in "..". The
        // last case is well formed but has no file, hence 108.
        const Case cases[] = {
            {"../a.txt", 36},     {"./a.txt", 36},      {"..\\a.txt", 36},
            {"a.txt /etc/x", 36}, {"a.txt c:/x", 36},   {"\"a.txt\" \"/tmp/x\"", 36},
            {"\"a.txt", 36},      {"a.txt sub/..", 36}, {"missing.txt", 108},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.content);
            std::string content = c.content;
            ZORMSG_INFO info = BufferMessage(kLocalQ, content);
            info.MsgType = FILE_MSG;
            id.zorerrno = 0;
            EXPECT_EQ(zor_putmsg(&id, &info, content.data(), 1), -1);
            EXPECT_EQ(id.zorerrno, c.error);
        }
        EXPECT_EQ(FreeSndBufUnits(), 64);
        zor_logout(&id);
    });
    const std::string log = node.SysLog();
    EXPECT_NE(log.find("zor_putmsg:target filename cannot be full path!"), std::string::npos);
    EXPECT_NE(log.find("zor_putmsg:filename can't suport ./ or ../!"), std::string::npos);
    // The 2 is ENOENT, the system's number for a file that does not exist.
    EXPECT_NE(log.find("/missing.txt] not exist!access err=2"), std::string::npos);
}

TEST(ApiPut, ACompressedEncryptedFileIsSentAsATemporaryFile) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const std::string files = node.SndFilesDir();
    const std::string original = TextBytes(40000);
    WriteFile(files + "/big.txt", original);
    // The name shows the order of the steps: compression adds ".Z", then encryption adds ".crp".
    const std::string temp = files + "/big.txt.Z.crp";
    const pid_t kernel = StartFakeKernel([&] {
        APP_QUE request{};
        ASSERT_TRUE(NextRequest(&request));
        ZORMSG_INFO info{};
        std::string data;
        ASSERT_TRUE(TakeRequestData(request, &info, &data));
        // The target keeps the plain name, so the receiver does not see the two endings of the
        // temporary file.
        EXPECT_EQ(data, "\"" + temp + "\" \"big.txt\"");
        EXPECT_EQ(info.CompressFlag, 1);
        EXPECT_EQ(info.CryptFlag, 1);
        // What a receiver does: decrypt in place, then uncompress.
        const std::string received = files + "/got.txt";
        // The work is done on a copy because decrypting in place would change the temporary file.
        std::filesystem::copy_file(temp, received);
        EXPECT_GE(zorDecryptFile(info.QueName, received.c_str()), 0);
        EXPECT_EQ(ZORDeCompFile("got.txt"), 0);  // the receive-files directory is the same here
        EXPECT_TRUE(ReadFile(received) == original);
        // The answer waits until the file has been copied: it lets the put return, after which the
        // child deletes the temporary file.
        Answer(request, kAnsPutOk);

        ServePut(kAnsQueUnknown);
    });
    InChild([&] {
        ZOR_ID id = Login();
        std::string content = "big.txt";
        ZORMSG_INFO info = BufferMessage(kSendQ, content);
        info.MsgType = FILE_MSG;
        info.CompressFlag = 1;
        info.CryptFlag = 1;
        ASSERT_EQ(zor_putmsg(&id, &info, content.data(), 1), 0);
        // The kernel owns the temporary file now; the ".Z" step is gone.
        EXPECT_TRUE(std::filesystem::exists(temp));
        EXPECT_FALSE(std::filesystem::exists(files + "/big.txt.Z"));
        // The test plays the kernel's part and removes the file, so the second put starts without
        // one from the first.
        std::filesystem::remove(temp);

        // Refused by the kernel: the temporary file goes too.
        content = "big.txt";
        // The record is filled anew because the first put wrote the length of the sent names and
        // its results into it.
        info = BufferMessage(kSendQ, content);
        info.MsgType = FILE_MSG;
        info.CompressFlag = 1;
        info.CryptFlag = 1;
        EXPECT_EQ(zor_putmsg(&id, &info, content.data(), 1), -1);
        EXPECT_EQ(id.zorerrno, 32);
        EXPECT_FALSE(std::filesystem::exists(temp));
        // Neither the successful nor the refused put may touch the source file, although both
        // worked on its content.
        EXPECT_EQ(ReadFile(files + "/big.txt"), original);
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
}

TEST(ApiPut, ThreadLoginsPutInParallel) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    constexpr int kPerThread = 15;
    const pid_t kernel = StartFakeKernel([&] {
        // Requests of the two logins arrive mixed, and k counts them together in the order of
        // arrival.
        for (int k = 0; k < 2 * kPerThread; ++k) {
            APP_QUE request{};
            ASSERT_TRUE(NextRequest(&request));
            ZORMSG_INFO info{};
            std::string data;
            ASSERT_TRUE(TakeRequestData(request, &info, &data));
            // Each login's messages carry its slot and come back to it.
            EXPECT_EQ(data, "from " + std::to_string(request.RgsLoc));
            // The slot is in the body, the request and the message id. If two threads shared any
            // of these by mistake, the values would differ.
            EXPECT_EQ(info.MsgId.time / 100000, request.RgsLoc);
            // Every third request is refused, from k = 0 to k = 27, which makes 10 of the 30
            // however the threads interleave.
            Answer(request, k % 3 == 0 ? kAnsQueUnknown : kAnsPutOk);
        }
    });
    InChild([&] {
        std::vector<std::thread> threads;
        std::atomic<int> ok{0}, refused{0};
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&] {
                // Each thread logs in with its own id, so slot, error number and answer type are
                // not shared between them.
                ZOR_ID id{};
                ASSERT_EQ(zor_login(&id, kProgram, 1), 0);
                const std::string content = "from " + std::to_string(id.rgsLoc);
                for (int k = 0; k < kPerThread; ++k) {
                    ZORMSG_INFO info = BufferMessage(kLocalQ, content);
                    const int result = zor_putmsg(&id, &info, const_cast<char*>(content.c_str()), 1);
                    if (result == 0)
                        ++ok;
                    else if (id.zorerrno == 32)
                        ++refused;
                }
                EXPECT_EQ(zor_logout(&id), 0);
            });
        }
        for (auto& t : threads) t.join();
        // The sum is 30 only if each put ended in one of the two expected ways; a put that failed
        // with another error is in neither counter. The threads are joined first, so the counts
        // are final.
        EXPECT_EQ(ok + refused, 2 * kPerThread);
        // Evaluated from the left, 15 * 2 / 3 gives 10, the number of refusals the kernel hands
        // out.
        EXPECT_EQ(refused, kPerThread * 2 / 3);
    });
    ExpectKernelOk(kernel);
}

}  // namespace
