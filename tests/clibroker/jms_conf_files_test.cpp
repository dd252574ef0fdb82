// Loading the broker's configuration files: the template written when there
// is none, the binary file, the text file winning, and malformed files.
#include <filesystem>

#include "jms_conf_fixture.h"

namespace {

using clibrokertest::Exists;
using clibrokertest::JmsConfTest;
using clibrokertest::Queue;
using clibrokertest::ReadFile;
using clibrokertest::Topic;
using clibrokertest::WriteFile;

// Read once, while the program's globals are set up, from the data directory beside this source
// file. The path comes from __FILE__, so the source tree must still be there at run time.
const std::string kTemplate =
    ReadFile((std::filesystem::path(__FILE__).parent_path() / "data/KeshCliBroker.template.Conf").string());

TEST_F(JmsConfTest, WithoutFilesTheTemplateIsWrittenReadAndCompiled) {
    ASSERT_FALSE(kTemplate.empty());
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(ReadFile(BrokerConf()), kTemplate);
    // The missing files are logged even though the start succeeds by way of the template.
    EXPECT_NE(SysLog().find("GetJmsCfgFile open configure bin & text file error"), std::string::npos);

    const std::string bin = ReadFile(BrokerBin());
    // 56 bytes are the 14 four-byte words compared below.
    ASSERT_EQ(bin.size(), 56u);
    int32_t words[14];
    std::memcpy(words, bin.data(), bin.size());
    // Word 0 is a record count, 0 because the template configures no queue, and word 1 is
    // JndiRecNum. These are the two words the malformed-file test overwrites with negative
    // numbers.
    const int32_t expected[14] = {0, 10, 1, 100, 1, 10240, 0, 10, 10, 10, 3, 0x03000fff, 600, 0};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i;

    EXPECT_EQ(CfgCliBrokerSystem()->TaskNum, 1);
    EXPECT_EQ(JmsQueConf_GetNum(kJmsQueueRecv), 0);
    EXPECT_EQ(JmsQueConf_GetNum(kJmsQueueSend), 0);
    EXPECT_EQ(JmsTopicConf_GetNum(), 0);
    // No destination, no JNDI record: no JNDI file.
    EXPECT_FALSE(Exists(JndiConfPath()));
    EXPECT_FALSE(Exists(JndiBin()));
}

TEST_F(JmsConfTest, TextFileWinsAndTheBinaryFileCarriesItsQueuesButNoTopics) {
    WriteFile(BrokerConf(), "[CliBrokerSystem]\nTaskNum = 4\n[JmsQueue]\n" + Queue("Q1", "Send", "ZQ1") +
                                "[JmsTopic]\n" + Topic("T1", "ZT1"));
    // Loading alone writes the binary file. The part is not set up here, so freeing the records is
    // enough before the next load.
    ASSERT_EQ(JmsConf_Load(), 0);
    EXPECT_EQ(CfgJmsTopics().size(), 1u);
    FreeCliBrokerRecords();
    std::filesystem::remove(BrokerConf());

    // From the binary file alone: the queue and the values, no topic; the
    // text file is made again from it.
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(CfgCliBrokerSystem()->TaskNum, 4);
    ASSERT_EQ(CfgJmsQueues().size(), 1u);
    EXPECT_STREQ(CfgJmsQueues()[0].ZorQueueName, "ZQ1");
    EXPECT_EQ(JmsTopicConf_GetNum(), 0);
    EXPECT_NE(SysLog().find("holds no JMS topics"), std::string::npos);
    const std::string remade = ReadFile(BrokerConf());
    EXPECT_NE(remade.find("JmsQueueName = Q1"), std::string::npos) << remade;
    // The text is made from the binary file, so the topic of the first text file is lost for good.
    EXPECT_EQ(remade.find("JmsTopicName"), std::string::npos) << remade;
}

TEST_F(JmsConfTest, MalformedFilesGiveTheirLineErrorAndLoseNothing) {
    ASSERT_EQ(Start(), 0);  // a binary file to keep
    // The part is closed before its records are freed, the same order as in TearDown.
    JmsConf_Close();
    FreeCliBrokerRecords();
    const std::string bin = ReadFile(BrokerBin());
    struct Case {
        const char* text;
        const char* logged;
    } cases[] = {
        {"[CliBrokerSystem]\nTaskNum = 0\n", "line=2, value < LOW_LIMIT(1)"},
        {"[CliBrokerSystem]\nNoSuchKey = 1\n", "line=2, field key unknow"},
        {"[JmsQueue]\n[JmsQueueRecord]\nJmsQueueName = Q\nJmsQueueType = Both\nZorQueueName = Z\n",
         "line=4, field value not in value list"},
        {"[JmsQueue]\n[JmsQueueRecord]\nJmsQueueName = Q\n", "field [ZorQueueName] not define"},
        {"TaskNum = 2\n", "line=1, not define SECTION"},
    };
    // The log is read whole in each round, so the expected texts must differ from one another;
    // otherwise an earlier case's line could satisfy a later one. Line numbers count from 1, the
    // section line included.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(BrokerConf(), c.text);
        EXPECT_EQ(JmsConf_Load(), -1);
        EXPECT_NE(SysLog().find(c.logged), std::string::npos) << SysLog();
        EXPECT_EQ(ReadFile(BrokerConf()), c.text);
        EXPECT_EQ(ReadFile(BrokerBin()), bin);
        // A refused load leaves no records behind, which is why the loop frees nothing between
        // cases.
        EXPECT_EQ(CfgCliBrokerSystem(), nullptr);
    }
    EXPECT_NE(SysLog().find("GetJmsCfgFile read configure text file error"), std::string::npos);

    // A damaged binary file is refused the same way.
    std::filesystem::remove(BrokerConf());
    // Cut short, too long, a negative count, a negative JndiRecNum.
    for (const std::string& damaged : {bin.substr(0, 30), bin + "x", std::string("\xff\xff\xff\xff") + bin.substr(4),
                                       bin.substr(0, 4) + std::string("\xf6\xff\xff\xff") + bin.substr(8)}) {
        // The two negative counts keep the file at 56 bytes, so a check of the size alone would
        // let them through. In the last one, f6 ff ff ff is -10 in little-endian order.
        WriteFile(BrokerBin(), damaged);
        EXPECT_EQ(JmsConf_Load(), -1);
        // A refused binary file must not be turned into a text file either.
        EXPECT_FALSE(Exists(BrokerConf()));
        EXPECT_EQ(ReadFile(BrokerBin()), damaged);
    }
    EXPECT_NE(SysLog().find("GetJmsCfgFile read configure bin file error"), std::string::npos);
}

TEST_F(JmsConfTest, ClientsValveStaysBelowSessionPerTaskNum) {
    struct Case {
        int valve;
        // A valve above the session number is cut to one less than it, so 200 with 100 sessions
        // gives 99. An equal valve stays at 100 and a smaller one is left as it is.
        int sessions;
        int effective;
    } cases[] = {{200, 100, 99}, {100, 100, 100}, {5, 100, 5}};
    for (const Case& c : cases) {
        WriteFile(BrokerConf(), "[CliBrokerSystem]\nClientsValve = " + std::to_string(c.valve) +
                                    "\nSessionPerTaskNum = " + std::to_string(c.sessions) + "\n");
        ASSERT_EQ(JmsConf_Load(), 0);
        EXPECT_EQ(CfgCliBrokerSystem()->ClientsValve, c.effective) << c.valve << "/" << c.sessions;
        // The records go before the next round loads its own.
        FreeCliBrokerRecords();
    }
}

TEST_F(JmsConfTest, NeitherJndiFileGivesATemplateAndAFailure) {
    // Unlike the broker's own file, a missing JNDI configuration still counts as a failure after
    // its template has been written.
    EXPECT_EQ(GetJndiCfgFile(), -1);
    EXPECT_NE(SysLog().find("GetJndiCfgFile open configure bin & text file error"), std::string::npos);
    EXPECT_TRUE(Exists(JndiConfPath()));
}

}  // namespace
