// What the methods copy between the properties and the client API's
// records: selectors copied only when set, fields copied always, texts as
// GBK cut at whole characters, ids and byte fields on their way back.
#include <gtest/gtest.h>

#include <cstring>

#include "zorocx/zor_records.h"

namespace {

using namespace zorocx;

// The selectors hold their not-set marks, such as -100 for Time and -1 for Id, while the other
// fields keep the values of a new object, such as 1000 for Expiry.
ZorProperties Cleared() {
    ZorProperties p;
    ClearSelectors(p);
    return p;
}

// The numbers of the two ids differ, 11 to 13 and 21 to 23, so a part copied from the wrong id
// shows.
ZorProperties AllSet() {
    ZorProperties p;
    p.MsgType = 1;
    p.MsgName = "name";
    p.UsrContext = "ctx";
    p.RemoveFileFlag = 1;
    p.CompressFlag = 1;
    p.CryptFlag = 1;
    p.PriorNo = 6;
    p.Expiry = 60;
    p.MsgLen = 5;
    p.ReportType = 0x100;
    p.ReportQName = "RQ";
    p.SrcNode = "SRC";
    p.QueName = "Q";
    p.Time = 11;
    p.Id = 12;
    p.RgsLoc = 13;
    p.CTime = 21;
    p.CId = 22;
    p.CRgsLoc = 23;
    p.TopicName = "a/b";
    // 257 is 0x101: its low byte is 1, so a narrowed copy can be told from a whole one.
    p.PersistFlag = 257;
    p.EvStyle = 0x200;
    return p;
}

// A flag at -1 counts as not set and reaches the record as 0. The same goes for the correlation
// id, whose marks become three zeros.
TEST(ZorRecords, PutRightAfterClearSendsOnlyWhatIsAlwaysCopied) {
    ZorProperties p = Cleared();
    p.QueName = "LOCALQ";
    p.MsgLen = 3;
    const ZORMSG_INFO i = BuildRecords(p, RecordMethod::PutMsg).info;
    EXPECT_STREQ(i.QueName, "LOCALQ");
    EXPECT_EQ(i.MsgName[0], 0);
    EXPECT_EQ(i.UsrContext[0], 0);
    EXPECT_EQ(i.ReportQName[0], 0);
    EXPECT_EQ(i.RemoveFileFlag, 0);
    EXPECT_EQ(i.CompressFlag, 0);
    EXPECT_EQ(i.CryptFlag, 0);
    EXPECT_EQ(i.ReportType, 0);
    EXPECT_EQ(i.PriorNo, static_cast<char>(-1));  // always copied; the API makes it 4
    EXPECT_EQ(i.Expiry, 1000);
    EXPECT_EQ(i.MsgLen, 3);
    EXPECT_EQ(i.CorrMsgId.time, 0);
    EXPECT_EQ(i.CorrMsgId.id, 0);
    EXPECT_EQ(i.CorrMsgId.rgsLoc, 0);
}

TEST(ZorRecords, EachMethodCopiesItsOwnFields) {
    const ZorProperties p = AllSet();
    const CallRecords put = BuildRecords(p, RecordMethod::PutMsg);
    EXPECT_EQ(put.info.ReportType, 0x100);  // whole
    EXPECT_EQ(put.info.CorrMsgId.time, 21);
    EXPECT_EQ(put.info.MsgId.time, 0);      // a put's id is the API's
    EXPECT_EQ(put.info.SrcNode[0], 0);

    const CallRecords get = BuildRecords(p, RecordMethod::GetMsg);
    EXPECT_STREQ(get.info.SrcNode, "SRC");
    EXPECT_EQ(get.info.MsgId.time, 11);
    EXPECT_EQ(get.info.MsgId.id, 12);
    EXPECT_EQ(get.info.MsgId.rgsLoc, 13);
    // Expiry is 60 and MsgType 1 in the properties. A get leaves both out, since they describe a
    // message being sent.
    EXPECT_EQ(get.info.Expiry, 0);
    EXPECT_EQ(get.info.MsgType, 0);

    const CallRecords sub = BuildRecords(p, RecordMethod::Sub);
    EXPECT_EQ(sub.ps.persistFlag, 1);  // low byte
    EXPECT_STREQ(sub.ps.TopicName, "a/b");
    EXPECT_EQ(sub.info.MsgLen, 0);

    const CallRecords delMsg = BuildRecords(p, RecordMethod::DelMsg);
    EXPECT_EQ(delMsg.event.style, 0x200);
    EXPECT_EQ(delMsg.info.PriorNo, 6);
    EXPECT_EQ(delMsg.info.ReportType, 0);

    const CallRecords event = BuildRecords(p, RecordMethod::GetEvent);
    EXPECT_EQ(event.info.QueName[0], 0);
    EXPECT_EQ(event.event.style, 0x200);
}

// These three methods pass the marks on instead of zeros. The id parts are unsigned 16-bit numbers
// in the record, so -1 arrives as 65535, while -100 stays as it is.
TEST(ZorRecords, WithdrawalsSendTheNotSetCorrelationIdWhenNoneWasSet) {
    const ZorProperties p = Cleared();
    for (const RecordMethod m : {RecordMethod::DelPub, RecordMethod::DelSub, RecordMethod::GetSubMsg}) {
        const ZORMSG_ID id = BuildRecords(p, m).info.CorrMsgId;
        EXPECT_EQ(id.time, -100);
        EXPECT_EQ(id.id, 65535);
        EXPECT_EQ(id.rgsLoc, 65535);
    }
}

TEST(ZorRecords, EachIdPartIsTestedByItselfAndIdMinusOneIsSelectableBesideItsCompanions) {
    struct Case {
        int32_t time;
        int16_t id, rgsLoc;
        ZORMSG_ID expected;
    };
    // An id of -1 is ambiguous: it means not set, but also stands for 65535. It is taken as a
    // number only when both other parts are set, so {5, -1, 9} sends 65535 while {-100, -1, 9}
    // sends 0. Any other id, such as -2, is sent whatever the others hold.
    const Case cases[] = {
        {-100, -1, -1, {0, 0, 0}},
        {5, -1, -1, {5, 0, 0}},
        {-100, 7, -1, {0, 7, 0}},
        {-100, -1, 9, {0, 0, 9}},
        {5, -1, 9, {5, 65535, 9}},  // a message id 65535 reads back as -1
        {5, -2, 9, {5, 65534, 9}},
    };
    for (const Case& c : cases) {
        ZorProperties p = Cleared();
        p.Time = c.time;
        p.Id = c.id;
        p.RgsLoc = c.rgsLoc;
        p.CTime = c.time;
        p.CId = c.id;
        p.CRgsLoc = c.rgsLoc;
        const ZORMSG_INFO i = BuildRecords(p, RecordMethod::DelMsg).info;
        // DelMsg fills both ids, so one call puts the same case through each of them.
        for (const ZORMSG_ID& got : {i.MsgId, i.CorrMsgId}) {
            EXPECT_EQ(got.time, c.expected.time) << c.time << " " << c.id << " " << c.rgsLoc;
            EXPECT_EQ(got.id, c.expected.id) << c.time << " " << c.id << " " << c.rgsLoc;
            EXPECT_EQ(got.rgsLoc, c.expected.rgsLoc) << c.time << " " << c.id << " " << c.rgsLoc;
        }
    }
}

TEST(ZorRecords, TextsBecomeGbkCutAtWholeCharactersToFitTheirFields) {
    ZorProperties p = Cleared();
    p.MsgName = std::string(47, 'a') + "\xE4\xBD\xA0";  // 47 + one double-byte character
    p.QueName = std::string(60, 'q');
    p.UsrContext = "\xE4\xBD\xA0\xE5\xA5\xBD";
    const ZORMSG_INFO i = BuildRecords(p, RecordMethod::PutMsg).info;
    // The last character needs bytes 48 and 49 of a 48-byte field. It is dropped whole, since half
    // of it would not be valid GBK.
    EXPECT_EQ(std::string(i.MsgName), std::string(47, 'a'));
    EXPECT_EQ(std::string(i.QueName), std::string(40, 'q'));
    EXPECT_STREQ(i.UsrContext, "\xC4\xE3\xBA\xC3");
    // Text that fits its field comes back unchanged as UTF-8.
    EXPECT_EQ(FieldText(i.UsrContext), p.UsrContext);
}

TEST(ZorRecords, AGotMessageComesBackWithByteFieldsSignExtended) {
    ZORMSG_INFO i{};
    std::strcpy(i.MsgName, "n");
    std::strcpy(i.SrcNode, "LOCAL");
    i.PriorNo = 4;
    // Whether plain char is signed depends on the platform, so the copy has to extend the sign
    // itself for -1 to come back as -1 and not 255.
    i.CryptFlag = static_cast<char>(-1);
    i.MsgType = 1;
    i.MsgLen = 9;
    i.MsgId = {1234, 65535, 999};
    i.CorrMsgId = {7, 8, 9};
    ZorProperties p;
    CopyMessage(i, ContentText("ab\0cd", 5), p);
    EXPECT_EQ(p.MsgContent, "ab");  // text up to the first zero byte
    EXPECT_EQ(p.CryptFlag, -1);
    EXPECT_EQ(p.PriorNo, 4);
    EXPECT_EQ(p.MsgType, 1);
    // 65535 does not fit the signed Id and reads back as -1, the value that also means not set.
    // RgsLoc 999 fits and stays as it is.
    EXPECT_EQ(p.Id, -1);
    EXPECT_EQ(p.RgsLoc, 999);
    EXPECT_EQ(p.Time, 1234);
    EXPECT_EQ(p.CTime, 7);
    EXPECT_EQ(p.SrcNode, "LOCAL");
    // A null content gives an empty text whatever the length says.
    EXPECT_EQ(ContentText(nullptr, 5), "");
    // The length also bounds the text, so content without a closing zero byte is not read past its
    // end.
    EXPECT_EQ(ContentText("abc", 2), "ab");
}

}  // namespace
