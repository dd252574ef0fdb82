// The System, SelfNode and Pub_Sub records, the EVENT queue that events
// need, and the API's defaults.
#include <cstring>

#include "confapi_fixture.h"

namespace confapitest {
namespace {

// Reads records of the open configuration through the calls, changes a local copy, hands it back
// and compares what the next read returns. The tests start from the fixture text on disk, so a
// test that needs another starting point rewrites that file before Open(). Two records depend on
// each other: a System record that lists events needs a receive queue named EVENT that is saved on
// disk, and zor_setsys either adds it, accepts the one it finds or refuses the change. The last
// test needs no open configuration, because the init calls just fill the caller's struct.
class SystemRecord : public ConfApiTest {
protected:
    // The fixture without events and without the EVENT queue.
    void WithoutEventQueue() {
        std::string text = FixtureText();
        // The text must occur in the fixture exactly as written, line end included. Otherwise find
        // returns npos and replace throws std::out_of_range.
        text.replace(text.find("SystemEvent = Conn|OffLine\n"), std::strlen("SystemEvent = Conn|OffLine\n"), "");
        // Renaming the queue leaves the rest of its record in place, so the text still holds a
        // complete queue, just none called EVENT.
        text.replace(text.find("QueRcvName = EVENT"), std::strlen("QueRcvName = EVENT"), "QueRcvName = RQ1");
        WriteFile(Conf(), text);
    }
    static bool GetRcvQ(const char* name, ConfRcvQ& queue) {
        // The record is both key and result: the name goes in through QueRcvName and the call
        // fills in the rest. Clearing it first keeps values of an earlier lookup out.
        queue = ConfRcvQ{};
        std::strcpy(queue.QueRcvName, name);
        return CONF(zor_getrcvq)(&queue) == kConfOk;
    }
};

TEST_F(SystemRecord, EventsAddTheEventQueueOnDisk) {
    WithoutEventQueue();
    Open();
    ConfSys sys;
    ASSERT_EQ(CONF(zor_getsys)(&sys), kConfOk);
    std::strcpy(sys.SystemEvent, "Conn");
    ASSERT_EQ(CONF(zor_setsys)(&sys), kConfOk);
    ConfRcvQ event;
    // No call here added the queue, so finding it shows that zor_setsys did. Save mode 1 is the
    // mode events need; mode 0 is refused further down.
    ASSERT_TRUE(GetRcvQ("EVENT", event));
    EXPECT_EQ(event.QueSaveMode, 1);
    EXPECT_EQ(event.QueRecordNum, 100);
    EXPECT_EQ(event.QueSpaceSize, 1000);
    EXPECT_EQ(event.QuePrgNo, -1);
    ASSERT_EQ(CONF(zor_getsys)(&sys), kConfOk);
    EXPECT_STREQ(sys.SystemEvent, "Conn");
}

TEST_F(SystemRecord, RefusedEventsChangeNothing) {
    WithoutEventQueue();
    Open();
    ConfSys sys;
    ASSERT_EQ(CONF(zor_getsys)(&sys), kConfOk);
    const ConfSys before = sys;
    std::strcpy(sys.SystemEvent, "Conn|Nonsense");
    // A second edit next to the bad event list. If the record were stored before the list is
    // checked, 99 would show up in the comparison at the end.
    sys.ProcessNum = 99;
    EXPECT_EQ(CONF(zor_setsys)(&sys), kConfInvalid);
    ConfRcvQ event;
    EXPECT_FALSE(GetRcvQ("EVENT", event));  // validated before the queue is added
    ConfSys after;
    ASSERT_EQ(CONF(zor_getsys)(&after), kConfOk);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
}

TEST_F(SystemRecord, EventQueueInMemoryOnlyRefusesEvents) {
    Open();
    ConfRcvQ event;
    ASSERT_TRUE(GetRcvQ("EVENT", event));
    event.QueSaveMode = 0;
    // This is accepted although the fixture's System record still lists Conn and OffLine. The
    // conflict is reported by the next zor_setsys that carries events.
    ASSERT_EQ(CONF(zor_setrcvq)(&event), kConfOk);
    ConfSys sys;
    ASSERT_EQ(CONF(zor_getsys)(&sys), kConfOk);
    std::strcpy(sys.SystemEvent, "OffLine");
    EXPECT_EQ(CONF(zor_setsys)(&sys), kConfInvalid);
    // Without events the queue's mode does not matter.
    sys.SystemEvent[0] = '\0';
    EXPECT_EQ(CONF(zor_setsys)(&sys), kConfOk);
}

TEST_F(SystemRecord, SetSysKeepsTheSelfNodeAndTakesEveryField) {
    Open();
    ConfSys sys;
    // Starting from the defaults instead of a read gives the record values that do not come from
    // the file, so the byte comparison below shows that the set took them over.
    ASSERT_EQ(CONF(zor_initsys)(&sys), kConfOk);
    std::strcpy(sys.SystemEvent, "SndTmOut|ApDead");
    sys.RollbackNum = 4;
    sys.DupFileRenameFlag = 1;
    sys.ClientFlag = 1;
    ASSERT_EQ(CONF(zor_setsys)(&sys), kConfOk);
    ConfSys back;
    ASSERT_EQ(CONF(zor_getsys)(&back), kConfOk);
    EXPECT_EQ(std::memcmp(&back, &sys, sizeof back), 0);
    ConfSelfNode self;
    ASSERT_EQ(CONF(zor_getselfnode)(&self), kConfOk);
    // Name and password must still be the fixture's: setting the System record may not reset them.
    EXPECT_STREQ(self.LocalNodeName, "SELF");
    EXPECT_EQ(std::string(self.LocalPassword), Hash("local"));
}

TEST_F(SystemRecord, SelfNodePasswordIsAHashOrNothing) {
    Open();
    ConfSelfNode self;
    ASSERT_EQ(CONF(zor_getselfnode)(&self), kConfOk);
    std::strcpy(self.LocalNodeName, "OTHER");
    std::strcpy(self.LocalPassword, Hash("new").c_str());
    EXPECT_EQ(CONF(zor_setselfnode)(&self), kConfOk);
    // Plain text and the word NULL are refused, and so are near misses of a hash: 12 characters,
    // 14 characters, and 13 characters with a space among them.
    for (const char* refused : {"new", "NULL", "WqABCDEFGHIJ", "WqABCDEFGHIJKL", "Wq ABCDEFGHIJ"}) {
        std::strcpy(self.LocalPassword, refused);
        EXPECT_EQ(CONF(zor_setselfnode)(&self), kConfInvalid) << refused;
    }
    self.LocalPassword[0] = '\0';
    EXPECT_EQ(CONF(zor_setselfnode)(&self), kConfOk);
    ConfSelfNode back;
    ASSERT_EQ(CONF(zor_getselfnode)(&back), kConfOk);
    EXPECT_STREQ(back.LocalNodeName, "OTHER");
    EXPECT_STREQ(back.LocalPassword, "");
}

TEST_F(SystemRecord, InitDefaults) {
    ConfSys sys;
    // A field that zor_initsys skipped would keep the filler and fail its check; SystemEvent[0],
    // for example, would read 'U' (0x55) instead of the terminator.
    std::memset(&sys, 0x55, sizeof sys);
    ASSERT_EQ(CONF(zor_initsys)(&sys), kConfOk);
    EXPECT_EQ(sys.ProgramNum, 20);
    EXPECT_EQ(sys.ProcessNum, 100);
    EXPECT_EQ(sys.MaxClusNodeNum, 2000);
    EXPECT_EQ(sys.RecvBufferNum, 1000);
    EXPECT_EQ(sys.LogLevel, 2);
    EXPECT_EQ(sys.DebugMode, 0x3000fff);
    EXPECT_EQ(sys.MaxPktSize, -1);
    EXPECT_EQ(sys.ListenPort, 10240);
    EXPECT_EQ(sys.SuperviseFlag, 1);
    EXPECT_EQ(sys.SystemEvent[0], '\0');
    EXPECT_EQ(sys.DupFileRenameFlag, 0);

    ConfUpNode up;
    ASSERT_EQ(CONF(zor_initupnode)(&up, "U"), kConfOk);
    // A character, not a number: '1' is 49 in ASCII, so a default of plain 1 would fail here.
    EXPECT_EQ(up.LineType, '1');
    EXPECT_EQ(up.SendBuf, 32768);
    EXPECT_EQ(up.SysBuffNum, 10);
    ConfSndQ sndq;
    ASSERT_EQ(CONF(zor_initsndq)(&sndq, "S"), kConfOk);
    EXPECT_EQ(sndq.QueSndMsgNum, 10);
    EXPECT_EQ(sndq.QueSaveMode, 1);
    ConfPrg prg;
    ASSERT_EQ(CONF(zor_initprg)(&prg, 1234), kConfOk);
    EXPECT_EQ(prg.ProgramNo, 1234);
    EXPECT_EQ(prg.ProgramFlag, 'C');
    EXPECT_EQ(prg.ProgramMaxNum, 10);
    ConfCluster cluster;
    ASSERT_EQ(CONF(zor_initcluster)(&cluster, "C"), kConfOk);
    EXPECT_EQ(cluster.Weight, 1);
    EXPECT_EQ(cluster.ResumeTime, 60);
    ConfPubSubQ q;
    ASSERT_EQ(CONF(zor_initsubq)(&q, "Q"), kConfOk);
    EXPECT_EQ(q.QueRecordNum, 100);
    EXPECT_EQ(q.QueSpaceSize, 100);
    ConfPubSub pubsub;
    ASSERT_EQ(CONF(zor_initpubsub)(&pubsub), kConfOk);
    EXPECT_EQ(pubsub.MaxSubNum, 100);
    // One routine under two names.
    EXPECT_EQ(reinterpret_cast<void*>(CONF(zor_initpubq)), reinterpret_cast<void*>(CONF(zor_initsubq)));
}

}  // namespace
}  // namespace confapitest
