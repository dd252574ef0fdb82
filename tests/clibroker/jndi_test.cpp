// The JmsConf part: queues sorted by type, the JNDI records set up at start,
// added and removed at run time, and both JNDI files rewritten.
#include <filesystem>

#include "jms_conf_fixture.h"

namespace {

using clibrokertest::Exists;
using clibrokertest::Jndi;
using clibrokertest::JmsConfTest;
using clibrokertest::MakeJndi;
using clibrokertest::Queue;
using clibrokertest::ReadFile;
using clibrokertest::Topic;
using clibrokertest::WriteFile;
using Texts = std::vector<std::string>;

const std::string kSystem = "[CliBrokerSystem]\n";

TEST_F(JmsConfTest, QueuesAreSortedRecvFirstAndFoundByIndexAndName) {
    // The queues are declared as S1, S2, R1. Exchanging R1 with S1 to bring the receiving queue
    // forward gives R1, S2, S1, and the record lists at the end of the test follow that order.
    WriteFile(BrokerConf(), kSystem + "[JmsQueue]\n" + Queue("S1", "Send", "ZS1") + Queue("S2", "Send", "ZS2") +
                                Queue("R1", "Recv", "ZR1") + "[JmsTopic]\n" + Topic("T1", "ZT1"));
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(JmsQueConf_GetNum(kJmsQueueRecv), 1);
    EXPECT_EQ(JmsQueConf_GetNum(kJmsQueueSend), 2);
    // A number that is no queue type gives -1, not 0, so a bad type can be told from a type that
    // has no queues.
    EXPECT_EQ(JmsQueConf_GetNum(2), -1);
    JmsQueueRecord queue{};
    ASSERT_EQ(JmsQueConf_GetByIndex(0, kJmsQueueRecv, &queue), 0);
    EXPECT_STREQ(queue.JmsQueueName, "R1");
    // The index counts within one type, not over the whole table. The two sending queues are 0 and
    // 1, so index 2 fails below although three queues are loaded.
    ASSERT_EQ(JmsQueConf_GetByIndex(1, kJmsQueueSend, &queue), 0);
    EXPECT_EQ(queue.JmsQueueType, kJmsQueueSend);
    EXPECT_EQ(JmsQueConf_GetByIndex(2, kJmsQueueSend, &queue), -1);
    EXPECT_EQ(JmsQueConf_GetByIndex(0, 5, &queue), -1);
    EXPECT_EQ(JmsQueConf_GetByName("S2", kJmsQueueSend, &queue), 0);
    EXPECT_STREQ(queue.ZorQueueName, "ZS2");
    // S2 exists, but as a sending queue. A valid type without that name gives -2, while an invalid
    // type gives -1.
    EXPECT_EQ(JmsQueConf_GetByName("S2", kJmsQueueRecv, &queue), -2);
    EXPECT_EQ(JmsQueConf_GetByName("S2", 7, &queue), -1);
    JmsTopicRecord topic{};
    EXPECT_EQ(JmsTopicConf_GetByName("T1", &topic), 0);
    EXPECT_STREQ(topic.ZorTopicName, "ZT1");
    EXPECT_EQ(JmsTopicConf_GetByIndex(1, &topic), -1);
    // Every destination got its anonymous JNDI record, and the files hold
    // them. The sort by type swaps records, so S2 comes before S1.
    EXPECT_EQ(List(kJndiQueue), (Texts{"=R1", "=S2", "=S1"}));
    EXPECT_EQ(List(kJndiTopic), (Texts{"=T1"}));
    // The digit is the record's type: 0 for a queue, 1 for a topic, 2 for a factory. After it come
    // the nickname and the content, and an anonymous record has nothing before the equals sign.
    EXPECT_EQ(JndiBinRecords(), (Texts{"0:=R1", "0:=S2", "0:=S1", "1:=T1"}));
    EXPECT_NE(ReadFile(JndiConfPath()).find("Content = T1"), std::string::npos);
}

TEST_F(JmsConfTest, JndiRecordsAtStartUp) {
    // Q is declared once for each type, while a JNDI record refers to a queue by name alone.
    WriteFile(BrokerConf(), kSystem + "[JmsQueue]\n" + Queue("Q", "Recv", "Z1") + Queue("Q", "Send", "Z2") +
                                Queue("P", "Recv", "Z3"));
    WriteFile(JndiConfPath(), "[Jndi]\n" + Jndi("Queue", "gone", "NoSuchQueue") + Jndi("Queue", "p", "P") +
                                  Jndi("Factory", "cf", "tcp://host") + Jndi("Topic", "t", "NoSuchTopic"));
    ASSERT_EQ(Start(), 0);
    // Two queues of one name share one anonymous record; P is named by its
    // file record; the records naming nothing are dropped.
    EXPECT_EQ(List(kJndiQueue), (Texts{"p=P", "=Q"}));
    EXPECT_EQ(List(kJndiTopic), Texts{});
    EXPECT_EQ(List(kJndiFactory), (Texts{"cf=tcp://host"}));
    EXPECT_EQ(JndiBinRecords(), (Texts{"0:p=P", "0:=Q", "2:cf=tcp://host"}));
    // No flush was asked for, so what is read here was rewritten by the start itself, over the
    // text written above.
    const std::string text = ReadFile(JndiConfPath());
    EXPECT_EQ(text.find("NoSuch"), std::string::npos) << text;
    EXPECT_NE(text.find("NickName = p"), std::string::npos) << text;
}

TEST_F(JmsConfTest, AddAndDeleteAtRunTime) {
    WriteFile(BrokerConf(), kSystem + "[JmsQueue]\n" + Queue("Q", "Send", "Z1") + "[JmsTopic]\n" + Topic("T", "ZT"));
    ASSERT_EQ(Start(), 0);
    // Each step works on the set the step before it left, so the order of the rows matters. The
    // field queues is the whole expected list after the step, not just the change. A result of 0
    // means the set changed, 1 that there was nothing to change, and -1 that the record was
    // refused.
    struct Step {
        const char* what;
        bool add;
        JndiRecord record;
        int result;
        Texts queues;
    } steps[] = {
        {"names the anonymous record", true, MakeJndi(kJndiQueue, "a", "Q"), 0, {"a=Q"}},
        {"a second name", true, MakeJndi(kJndiQueue, "b", "Q"), 0, {"a=Q", "b=Q"}},
        {"present already", true, MakeJndi(kJndiQueue, "b", "Q"), 1, {"a=Q", "b=Q"}},
        {"no such queue", true, MakeJndi(kJndiQueue, "x", "NoQueue"), -1, {"a=Q", "b=Q"}},
        {"a topic is no queue", true, MakeJndi(kJndiQueue, "x", "T"), -1, {"a=Q", "b=Q"}},
        {"one of two removed", false, MakeJndi(kJndiQueue, "b", "Q"), 0, {"a=Q"}},
        {"the last one made anonymous", false, MakeJndi(kJndiQueue, "a", "Q"), 0, {"=Q"}},
        {"the anonymous one stays", false, MakeJndi(kJndiQueue, "", "Q"), 1, {"=Q"}},
        {"nothing of that name", false, MakeJndi(kJndiQueue, "zz", "Q"), 1, {"=Q"}},
        {"bad type", true, MakeJndi(3, "a", "Q"), -1, {"=Q"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.add ? Jndi_AddConf(&s.record) : Jndi_DelConf(&s.record), s.result);
        EXPECT_EQ(List(kJndiQueue), s.queues);
        // The flush runs after refused and idle steps too, which shows that they leave the file
        // matching the list in memory.
        ASSERT_EQ(Jndi_FlushConf(), 0);
        Texts inFile;
        for (const std::string& q : s.queues) inFile.push_back("0:" + q);
        // The topic's anonymous record is touched by none of the steps and is written after the
        // queues.
        inFile.push_back("1:=T");
        EXPECT_EQ(JndiBinRecords(), inFile);
    }
    // No destination stands behind a factory, so deleting its last record removes it altogether,
    // where a queue's last record turns anonymous. The second delete therefore finds nothing and
    // gives 1.
    const JndiRecord factory = MakeJndi(kJndiFactory, "cf", "tcp://h");
    EXPECT_EQ(Jndi_AddConf(&factory), 0);
    EXPECT_EQ(Jndi_AddConf(&factory), 1);
    EXPECT_EQ(Jndi_DelConf(&factory), 0);
    EXPECT_EQ(Jndi_DelConf(&factory), 1);
    EXPECT_EQ(List(kJndiFactory), Texts{});
}

TEST_F(JmsConfTest, AnEmptyJndiSetLeavesNoJndiFile) {
    // With no queues or topics there are no anonymous records, so the factory is the only record
    // and deleting it empties the set.
    WriteFile(BrokerConf(), kSystem);
    WriteFile(JndiConfPath(), "[Jndi]\n" + Jndi("Factory", "cf", "tcp://h"));
    ASSERT_EQ(Start(), 0);
    EXPECT_TRUE(Exists(JndiBin()));
    const JndiRecord factory = MakeJndi(kJndiFactory, "cf", "tcp://h");
    ASSERT_EQ(Jndi_DelConf(&factory), 0);
    ASSERT_EQ(Jndi_FlushConf(), 0);
    // With no record left, the flush removes both files and does not leave empty ones behind.
    EXPECT_FALSE(Exists(JndiConfPath()));
    EXPECT_FALSE(Exists(JndiBin()));
}

TEST_F(JmsConfTest, RunningOutOfJndiSlots) {
    // Two slots for three destinations: the start fails.
    WriteFile(BrokerConf(), "[CliBrokerSystem]\nJndiRecNum = 2\n[JmsQueue]\n" + Queue("A", "Send", "Z") +
                                Queue("B", "Send", "Z") + Queue("C", "Recv", "Z"));
    // A, B and C need one anonymous record each, and the third finds no slot.
    EXPECT_EQ(Start(), -1);
    EXPECT_TRUE(Logged("all available memory for jndi have been used over"));
    // The failed start may leave records loaded. Both sets are freed so that the second start in
    // this test begins from nothing.
    FreeCliBrokerRecords();
    FreeJndiRecords();

    // Enough for the destinations, none to spare: a run-time add is refused
    // and the files stay as they were.
    WriteFile(BrokerConf(), "[CliBrokerSystem]\nJndiRecNum = 1\n[JmsQueue]\n" + Queue("A", "Send", "Z"));
    ASSERT_EQ(Start(), 0);
    // Taken before the refused add, so that the last check can compare the file byte for byte.
    const std::string bin = ReadFile(JndiBin());
    const JndiRecord factory = MakeJndi(kJndiFactory, "cf", "tcp://h");
    EXPECT_EQ(Jndi_AddConf(&factory), -1);
    // A refused add is no error for the flush, which succeeds and writes the same records again.
    EXPECT_EQ(Jndi_FlushConf(), 0);
    EXPECT_EQ(ReadFile(JndiBin()), bin);
}

}  // namespace
