// JMS clients on the wire against the real broker of a node started by
// zor: sessions, sends read by local applications with zor_jmstobuf, local
// messages reaching JMS consumers, registrations bound to their connection,
// acknowledge and transactions, and the JNDI calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "api/jms_parse.h"
#include "support/node_fixture.h"
#include "broker_node.h"
#include "clibroker/durasub_file.h"
#include "e2e/e2e_node.h"
#include "jms_body_builder.h"
#include "jms_client.h"
#include "node/msgid_text.h"
#include "support/log_lines.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using jmstest::JmsClient;
using jmstest::JmsReply;
namespace fs = std::filesystem;

// The type is seen from the JMS client: it sends to a Send queue and consumes from a Recv queue.
// zor names the node's queue behind it.
std::string QueueRecord(const char* name, const char* type, const char* zor) {
    return std::string("[JmsQueueRecord]\nJmsQueueName = ") + name + "\nJmsQueueType = " + type + "\nZorQueueName = " + zor + "\n";
}

// Runs a node with its broker and three JMS queues. JSEND and JRECV2 share LOCALQ, while JRECV has
// DISKQ to itself, so messages a client sends do not mix with those put for JRECV.
class JmsNode : public brokertest::BrokerNode {
protected:
    std::string BrokerProgram() const override { return std::string(ZOR_BUILD_HOME) + "/bin/zorclibroker"; }
    std::vector<std::string> NodeValues() const override { return {"ZcliProcNum = 10"}; }
    std::string BrokerSections() const override {
        // The JNDI test expects one anonymous record for each queue here, so its count of 3
        // changes with this list.
        return "[JmsQueue]\n" + QueueRecord("JSEND", "Send", "LOCALQ") + QueueRecord("JRECV", "Recv", "DISKQ") +
               QueueRecord("JRECV2", "Recv", "LOCALQ");
    }
    // Each call opens a connection of its own and authorizes it. The session is left to the test,
    // since some tests check what happens without one.
    JmsClient Client() const { return JmsClient(Connect()); }
    // The names in the node's files directory.
    std::set<std::string> Files() const {
        // A set, so that two listings compare equal whatever order the directory gives.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path("files"))) names.insert(entry.path().filename().string());
        return names;
    }
};

// The message-id text the body's message-id field holds.
std::string BodyMsgId(const std::vector<std::uint8_t>& body) {
    JmsReader in({reinterpret_cast<const char*>(body.data()), body.size()});
    SkipToJmsMsgId(in);
    return in.JavaString();
}

// A local application puts a JMS body of payload into queue and leaves the
// message id's text in the file idFile.
void PutLocalJms(const char* queue, const std::string& payload, const std::string& idFile) {
    // The id goes out through a file because the put may run in another process, as it does for
    // the pending receive, where a variable set here would not reach the test.
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  ZORMSG_INFO info{};
                  // Going into the conversion, the length is that of the bare payload.
                  info.MsgLen = static_cast<std::int32_t>(payload.size());
                  char* body = nullptr;
                  ASSERT_EQ(zor_buftojms(&id, &info, payload.data(), &body, 1), 0);
                  std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
                  info.Expiry = -1;
                  ASSERT_EQ(zor_putmsg(&id, &info, body, 1), 0);
                  zortest::WriteFile(idFile, MsgIdToStr(info.MsgId));
              }),
              0);
}

// A local application gets a message of queue within wait seconds and
// checks its JMS payload and id; expectNone: no message comes.
void GetLocalJms(const char* queue, const std::string& payload, const std::string& idText, int wait = 10) {
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  ZORMSG_INFO info{};
                  std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
                  char* content = nullptr;
                  const int got = zor_getmsg(&id, &info, &content, wait);
                  // An empty payload is how the caller asks for no message; there is no separate
                  // flag. The get then has to run out its wait, so such callers pass a short one.
                  if (payload.empty()) {
                      ASSERT_LT(got, 0) << "a message came";
                      return;
                  }
                  ASSERT_GE(got, 0);
                  // An empty id skips this check, for callers that did not keep the id.
                  if (!idText.empty()) {
                      EXPECT_EQ(MsgIdToStr(info.MsgId), idText);
                  }
                  // Here content holds a file name under ZORFILESDIR and not a body, so the
                  // conversion below does not apply. The name is read with a bound of MsgLen in
                  // case no zero byte ends it.
                  if (info.MsgType == FILE_MSG) {
                      // The body came as a file: its bytes hold the payload.
                      const std::string name(content, strnlen(content, static_cast<std::size_t>(info.MsgLen)));
                      const std::string file = zortest::ReadFile(std::string(getenv("ZORFILESDIR")) + "/" + name);
                      EXPECT_NE(file.find(payload), std::string::npos) << name;
                      return;
                  }
                  // The conversion works on content and info in place: after it they describe the
                  // payload, no longer the JMS body.
                  ASSERT_EQ(zor_jmstobuf(&id, &info, &content), 0);
                  EXPECT_EQ(std::string(content, static_cast<std::size_t>(info.MsgLen)), payload);
              }),
              0);
}

// Fields other than the destination and payload keep the defaults of jmstest::Body.
std::vector<char> JmsBody(const std::string& destination, const std::string& payload) {
    jmstest::Body body;
    body.destination = destination;
    body.payload = payload;
    return jmstest::Encode(body);
}

TEST_F(JmsNode, ASessionSendsToLocalApplicationsAndReceivesTheirMessages) {
    JmsClient c = Client();
    // This shows only that the connection stands and the authorize bytes went out; the first reply
    // shows that the broker took them.
    ASSERT_TRUE(c.open());
    // Nothing is sent or received before the session exists.
    std::optional<JmsReply> r = c.Send(JmsBody("JSEND", "early"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.errorText, "session hasn't been established");

    r = c.SessionCreate(false, 1);
    ASSERT_TRUE(r && r->ok()) << (r ? r->head.errorText : "no reply");
    const std::string identifier = r->Text();
    // The session's identifier comes as decimal text, and 0 is not a valid one.
    EXPECT_GT(std::stoul(identifier), 0u);
    // A second create is refused and the session goes on.
    r = c.SessionCreate(false, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.errorText, "cannot login to ZOR middleware, please make sure that ZOR has been started successfully");

    r = c.Send(JmsBody("JSEND", "hello local"));
    ASSERT_TRUE(r && r->ok()) << (r ? r->head.errorText : "no reply");
    const std::string sentId = r->Text();
    EXPECT_EQ(sentId.size(), kMsgIdTextSize);
    // Taking the message also empties LOCALQ, so the next get finds the big body and not this one.
    GetLocalJms("LOCALQ", "hello local", sentId);

    // A body over 4096 bytes travels as a file message.
    const std::string big = e2e::Body(20000, 3);
    // With 20000 bytes of payload, the request also takes at least three packets of 8000, so this
    // covers splitting as well.
    r = c.Send(JmsBody("JSEND", big));
    ASSERT_TRUE(r && r->ok()) << (r ? r->head.errorText : "no reply");
    GetLocalJms("LOCALQ", big, r->Text());

    // Taken after the file message above was fetched, so that a difference later can only come
    // from the refused sends.
    const std::set<std::string> filesBefore = Files();
    // Each body fails a different check. The third is over 4096 bytes and would need a body file,
    // which gives the comparison of the directory after the loop its point.
    const struct {
        std::vector<char> body;
        std::string text;
    } refused[] = {
        {JmsBody("NOSUCH", "x"), "cannot find configure of jmsqueue(NOSUCH)"},
        {JmsBody("JRECV", "x"), "cannot find configure of jmsqueue(JRECV)"},
        {JmsBody("NOSUCH", e2e::Body(5000, 1)), "cannot find configure of jmsqueue(NOSUCH)"},
        {[] {
             jmstest::Body b;
             b.destination = "JSEND";
             // Marked as compressed but without an original length, which the broker then reports
             // as 0.
             b.props = {{"JMS_ZOR_Compressed", 'B', jmstest::Bool(true)}};
             return jmstest::Encode(b);
         }(),
         "OrgMsgLen[0] was less and equal than 0,when compress"},
        {[] {
             jmstest::Body b;
             b.destination = "JSEND";
             // The destination is valid here; it is the extra queue named in the property that
             // does not exist.
             b.props = {{"JMS_ZOR_CheckQue", 'S', jmstest::Str("NOQ")}};
             return jmstest::Encode(b);
         }(),
         "kernel queue[NOQ] is not exist"},
        {[] {
             jmstest::Body b;
             b.destination = "JSEND";
             b.correlationId = "not an id";
             return jmstest::Encode(b);
         }(),
         "Format of Jms Message's correlationMessageId(not an id) is not correct"},
    };
    // The same client goes on through the whole list, so this also shows that a refusal leaves its
    // session usable.
    for (const auto& c2 : refused) {
        r = c.Send(c2.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->head.result, -1);
        EXPECT_EQ(r->head.errorText, c2.text);
    }
    EXPECT_EQ(Files(), filesBefore) << "refused bodies leave no file";

    // A local message reaches a JMS consumer with the node's id in its body.
    r = c.Register("JRECV", 0);
    ASSERT_TRUE(r && r->ok()) << (r ? r->head.errorText : "no reply");
    // The reply carries the registration id as decimal text. Receive and the R 1 call take it as a
    // number.
    const std::int32_t reg = std::stoi(r->Text());
    PutLocalJms("DISKQ", "to jms", Path("put.id"));
    r = c.Receive(reg, 1000);
    ASSERT_TRUE(r && r->ok()) << (r ? r->head.errorText : "no reply");
    ASSERT_TRUE(r->body);
    // The reply names the registration it serves, ahead of the message itself.
    EXPECT_EQ(std::get<ValueReply>(*r->body).value, reg);
    // The id inside the body must be the one the node gave the local application at its put.
    EXPECT_EQ(BodyMsgId(r->content), zortest::ReadFile(Path("put.id")));
    EXPECT_NE(std::string(r->content.begin(), r->content.end()).find("to jms"), std::string::npos);
    r = c.Simple('A', 0);
    ASSERT_TRUE(r && r->ok()) << (r ? r->head.errorText : "no reply");

    // Time-out 50 gives no wait: no message at once.
    r = c.Receive(reg, 50);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.errorText, "No Message");
    // A pending receive is served when the message comes. The putter is
    // forked before the receive, not from a thread beside it: the child of a
    // fork taken while another thread allocates may find the allocator's
    // lock held for good.
    const pid_t later = nodefix::StartChild([this] {
        // 300 ms is well inside the receive's 2000, so the message comes while the receive is
        // already waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        PutLocalJms("DISKQ", "later", Path("later.id"));
    });
    r = c.Receive(reg, 2000);
    // The child is waited for first: its exit status shows that its own checks passed, and
    // later.id is then complete for the comparison below.
    ASSERT_EQ(nodefix::WaitChild(later), 0);
    ASSERT_TRUE(r && r->ok()) << (r ? r->head.errorText : "no reply");
    EXPECT_EQ(BodyMsgId(r->content), zortest::ReadFile(Path("later.id")));

    // Registration ids serve their own connection only.
    JmsClient other = Client();
    ASSERT_TRUE(other.SessionCreate(false, 2));
    // The id is valid on the first connection, which is still open, so the refusal comes from the
    // connection and not from a stale id.
    r = other.Receive(reg, 50);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.errorText, "the receiver hasn't been registered");
    r = other.Simple('R', 1, reg);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.errorText, "failed while unregist receiver");

    // S 1 is the commit, which this session refuses because it was created with transacted false.
    r = c.Simple('S', 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.errorText, "current session doesn't support transaction");
    r = c.Simple('R', 1, reg);
    ASSERT_TRUE(r && r->ok());
    // The id that worked a moment ago is refused once R 1 has removed it.
    r = c.Receive(reg, 50);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.errorText, "the receiver hasn't been registered");
    r = c.Simple('S', 3);
    ASSERT_TRUE(r && r->ok());
}

TEST_F(JmsNode, NamesFromAClientStayOnOneLogLine) {
    // The first name carries a line break followed by text shaped like a log entry, the second a
    // carriage return and a terminal escape. The third holds a zero byte, so its length of 5 is
    // given; without it the string would end there.
    const std::string names[] = {"Q\nE:[1215 00:00:00.000]:forged", "\r\x1b[2J", std::string("\x01\x7f\xff\x00z", 5)};
    JmsClient c = Client();
    auto r = c.SessionCreate(false, 1);
    ASSERT_TRUE(r && r->ok());
    for (const std::string& name : names) {
        // A destination, a queue to check and a correlation id, each refused
        // and logged with the client's text.
        r = c.Send(JmsBody(name, "x"));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->head.result, -1);
        jmstest::Body checked;
        checked.destination = "JSEND";
        checked.props = {{"JMS_ZOR_CheckQue", 'S', jmstest::Str(name)}};
        // Only the arrival of a reply is required here; the purpose of this send is the text it
        // leaves in the logs.
        r = c.Send(jmstest::Encode(checked));
        ASSERT_TRUE(r);
        jmstest::Body correlated;
        correlated.destination = "JSEND";
        correlated.correlationId = name;
        r = c.Send(jmstest::Encode(correlated));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->head.result, -1);
        r = c.Register(name, 0);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->ok());
    }
    // The error log and the tasks' traces (on by default, they show every
    // destination and correlation id sent): one line per entry.
    std::string traces;
    for (const auto& entry : fs::directory_iterator(Path("log")))
        if (entry.path().filename().string().starts_with("KeshCliBroker.log"))
            traces += zortest::ReadFile(entry.path().string());
    const std::string log = zortest::ReadFile(Path("log/KeshCliBroker.sys"));
    // The line break has to appear as the four visible characters \x0a, with the forged text still
    // on the same line.
    EXPECT_NE(log.find("Q\\x0aE:[1215"), std::string::npos) << log;
    EXPECT_NE(traces.find("Queue=Q\\x0aE:[1215"), std::string::npos) << traces;
    EXPECT_NE(traces.find("corrId=<\\x0d\\x1b[2J>"), std::string::npos) << traces;
    for (const std::string& text : {log, traces}) {
        std::istringstream lines(text);
        // The forged text itself begins like an entry header and would pass this check if it stood
        // on its own line. The searches above are what rule that out.
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(line.size() > 3 && line[1] == ':' && line[2] == '[') << line;  // "E:[time]..."
    }
    // The node's own log is held to the same rule, apart from the broker's.
    EXPECT_EQ(logcheck::LinesWithoutHeader(node_.SysLogText()), std::vector<std::string>{});
}

TEST_F(JmsNode, ATransactedSessionCommitsAndRollsBackBothSides) {
    JmsClient c = Client();
    std::optional<JmsReply> r = c.SessionCreate(true, 0);
    ASSERT_TRUE(r && r->ok()) << (r ? r->head.errorText : "no reply");
    r = c.Simple('A', 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.errorText, "client cannot acknowledge message in transaction session");

    // Rolled back: the message never shows and its body file is gone.
    const std::set<std::string> filesBefore = Files();
    const std::string big = e2e::Body(9000, 5);
    r = c.Send(JmsBody("JSEND", big));
    ASSERT_TRUE(r && r->ok()) << (r ? r->head.errorText : "no reply");
    // The 9000 bytes exceed 4096, so the body file is written at the send, before anything is
    // committed.
    EXPECT_NE(Files(), filesBefore);
    r = c.Simple('S', 2);
    ASSERT_TRUE(r && r->ok()) << (r ? r->head.errorText : "no reply");
    EXPECT_EQ(Files(), filesBefore);
    // An empty payload asks for no message, and one second bounds the wait.
    GetLocalJms("LOCALQ", "", "", 1);

    r = c.Send(JmsBody("JSEND", "committed"));
    ASSERT_TRUE(r && r->ok());
    // Sent but not yet committed, the message must still be invisible to a local application. The
    // same get succeeds after S 1.
    GetLocalJms("LOCALQ", "", "", 1);
    r = c.Simple('S', 1);
    ASSERT_TRUE(r && r->ok()) << (r ? r->head.errorText : "no reply");
    GetLocalJms("LOCALQ", "committed", "");

    // A receipt rolled back is received again; committed, it is gone.
    r = c.Register("JRECV2", 0);
    ASSERT_TRUE(r && r->ok());
    const std::int32_t reg = std::stoi(r->Text());
    PutLocalJms("LOCALQ", "twice", Path("twice.id"));
    // The characters are the ids of the S calls: the first round receives and rolls back with S 2,
    // the second receives the same message again and commits with S 1. The order matters, since a
    // commit first would leave nothing for the second round.
    for (const char call : {'2', '1'}) {
        r = c.Receive(reg, 1000);
        ASSERT_TRUE(r && r->ok()) << (r ? r->head.errorText : "no reply");
        EXPECT_EQ(BodyMsgId(r->content), zortest::ReadFile(Path("twice.id")));
        // Turns the digit into its number, so '2' - '0' sends id 2.
        ASSERT_TRUE(c.Simple('S', static_cast<std::uint8_t>(call - '0')));
    }
    r = c.Receive(reg, 50);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.errorText, "No Message");
}

TEST_F(JmsNode, TheDurableSubscriptionFileIsMadeAtFirstStartAndAnotherSizeFailsTheStart) {
    const std::string path = Path("msg/JmsDuraSubInfo");
    const std::string made = zortest::ReadFile(path);
    DuraSubTable records{};
    // Works on the bytes as they were read at the first start; the same bytes are compared again
    // after the restart.
    ASSERT_TRUE(DecodeSubMap(made, records));
    for (int i = 0; i < kDuraSubCount; ++i) {
        // A fresh record holds its own position, is marked durable but not in use, and has -1 for
        // no registration.
        const JmsSubRecord& r = records[static_cast<std::size_t>(i)];
        ASSERT_TRUE(r.Index == i && r.Durable == 1 && r.InUse == 0 && r.RegId == -1) << i;
    }

    std::string out;
    ASSERT_EQ(RunHomeProgram("zor", {"-cstop", "-y"}, &out), 0) << out;
    // Set by hand because the node was stopped by running the program here and not through the
    // fixture.
    started_ = false;
    // The stop command's return is not taken as the end of the node: the next start waits until
    // its processes are gone.
    ASSERT_TRUE(e2e::WaitFor([] { return e2e::NodeProcesses().empty(); }, 20s));
    // A restart keeps the file as it is.
    ASSERT_EQ(RunHomeProgram("zor", {}, &out), 0) << out;
    started_ = true;
    // The broker counts as up once it takes a connection, which may be some time after the start
    // command returns.
    ASSERT_TRUE(e2e::WaitFor([this] { return Connect().open(); }, 30s));
    EXPECT_EQ(zortest::ReadFile(path), made);
    ASSERT_EQ(RunHomeProgram("zor", {"-cstop", "-y"}, &out), 0) << out;
    started_ = false;
    ASSERT_TRUE(e2e::WaitFor([] { return e2e::NodeProcesses().empty(); }, 20s));

    // The broker refuses a file of another size, and a node whose broker
    // does not come up has not started.
    zortest::WriteFile(path, made.substr(1));
    // The start fails here, so started_ rightly stays false.
    EXPECT_EQ(RunHomeProgram("zor", {}, &out), -1) << out;
    EXPECT_NE(out.find("zorclibroker did not start, the node is stopped.\n"), std::string::npos) << out;
    EXPECT_NE(zortest::ReadFile(Path("log/KeshCliBroker.sys")).find("ReadSubMap: the size of file("), std::string::npos);
    EXPECT_TRUE(e2e::WaitFor([] { return e2e::NodeProcesses().empty(); }, 20s));
    EXPECT_TRUE(BrokerPids().empty());
    EXPECT_FALSE(Connect().open());
    // Neither the broker nor the node's stop may repair or replace the file.
    EXPECT_EQ(zortest::ReadFile(path).size(), kDuraSubFileSize - 1) << "a damaged file is left for the operator";
}

TEST_F(JmsNode, JndiRecordsAreQueriedAddedAndRemovedAndReachTheFilesAtClose) {
    {
        // The client lives in this inner block so that its connection is closed before the
        // configuration file is examined.
        JmsClient c = Client();
        // Goes through Call directly because T 1 has no fields, while Simple would add a value.
        std::optional<JmsReply> r = c.Call({{'T', 1}, NoFieldsRequest{}});
        ASSERT_TRUE(r && r->ok()) << (r ? r->head.errorText : "no reply");
        // A reference into the reply held by r, so it must not be used once r is assigned again
        // below.
        const auto& sections = std::get<JndiReply>(*r->body).sections;
        ASSERT_EQ(sections.size(), 3u);
        EXPECT_EQ(sections[0].records.size(), 3u) << "one anonymous record per queue";
        r = c.Jndi(2, 0, "nick", "JSEND");
        ASSERT_TRUE(r);
        // Here the exact result matters and not just ok(): 0 for the record added, against 1 below
        // for removing one that is not there, and ok() holds for both.
        EXPECT_EQ(r->head.result, 0);
        r = c.Jndi(3, 0, "none", "NOSUCH");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->head.result, 1);
    }
    // The file is written some time after the connection closes, so the test polls for the nick
    // instead of reading once.
    EXPECT_TRUE(e2e::WaitFor([this] { return zortest::ReadFile(Path("conf/KeshJndi.Conf")).find("nick") != std::string::npos; },
                             10s));
}

// Adds publish and subscribe to the node. The topic news/sport and the queues PQ and SQ are
// declared in the node's sections and named again in the broker's, so the two must be changed
// together.
class JmsTopicNode : public JmsNode {
protected:
    // This replaces the base list and does not extend it, so ZcliProcNum is repeated.
    std::vector<std::string> NodeValues() const override { return {"ZcliProcNum = 10", "PubSubFlag = 1"}; }
    std::string NodeSections() const override {
        return "[Pub_Sub]\nMaxTopicNum = 20\nSubCtrlQRecordNum = 50\nMaxSubNum = 20\n"
               "[PubQueue]\n[PubQueueRecord]\nQuePubName = PQ\nQueRecordNum = 50\nQueSpaceSize = 100\n"
               "[SubQueue]\n[SubQueueRecord]\nQueSubName = SQ\nQueRecordNum = 50\nQueSpaceSize = 100\n"
               "[Topic]\n[TopicRecord]\nTopicName = news/sport\n";
    }
    std::string BrokerSections() const override {
        // The queues of the base fixture stay configured beside the topic.
        return JmsNode::BrokerSections() +
               "[JmsTopic]\n[JmsTopicRecord]\nJmsTopicName = JT\nZorTopicName = news/sport\nPubQueName = PQ\n"
               "SubQueName = SQ\n";
    }
    DuraSubTable DurableFile() const {
        // Decoded anew from the file at each call, so a test sees what the broker has written by
        // then. A failed decode is recorded as a test failure and the table is still returned.
        DuraSubTable records{};
        EXPECT_TRUE(DecodeSubMap(zortest::ReadFile(Path("msg/JmsDuraSubInfo")), records));
        return records;
    }
    // A JMS client's session with a consumer registered on JT.
    std::int32_t Subscribe(JmsClient& c, const std::string& name) {
        // Creates the session too, so it is called once for each client; a second create would be
        // refused. It returns a value, which rules out ASSERT, so failure is reported as -1 for
        // the caller to check.
        std::optional<JmsReply> r = c.SessionCreate(false, 1);
        EXPECT_TRUE(r && r->ok());
        r = c.Register("JT", 1, name);
        EXPECT_TRUE(r && r->ok()) << (r ? r->head.errorText : "no reply");
        return r && r->ok() ? std::stoi(r->Text()) : -1;
    }
    static std::string Publish(JmsClient& c, const std::string& payload) {
        jmstest::Body body;
        body.destination = "JT";
        // 1 marks a topic, like the type that Subscribe passes to Register; the queue tests
        // register with 0.
        body.destinationType = 1;
        body.payload = payload;
        const std::optional<JmsReply> r = c.Send(jmstest::Encode(body));
        // An empty string means success, so a comparison with it prints the broker's error text
        // when it fails.
        return !r ? "no reply" : r->ok() ? "" : r->head.errorText;
    }
    // The payload of the consumer's next message, or the error text.
    static std::string Next(JmsClient& c, std::int32_t registration) {
        // Failures come back as text in place of a payload, which makes a failed comparison show
        // its cause.
        const std::optional<JmsReply> r = c.Receive(registration, 1000);
        if (!r) return "no reply";
        if (!r->ok()) return r->head.errorText;
        std::vector<char> bytes(r->content.begin(), r->content.end());
        JmsParsed parsed;
        if (ParseJmsBody(bytes, &parsed) != JmsParse::Ok) return "not a JMS body";
        return {parsed.payload.begin(), parsed.payload.end()};
    }
};

TEST_F(JmsTopicNode, TopicSubscribersAndADurableSubscriptionAcrossABrokerRestart) {
    // Held by pointer so that the connection can be dropped in the middle of the test with
    // reset().
    auto durable = std::make_unique<JmsClient>(Client());
    const std::int32_t dura = Subscribe(*durable, "dura");
    ASSERT_GE(dura, 0);
    // The first durable subscription takes slot 0. This copy is kept for comparison with the file
    // after the broker has stopped.
    JmsSubRecord record = DurableFile()[0];
    EXPECT_EQ(record.InUse, 1);
    EXPECT_STREQ(record.SubName, "dura");
    EXPECT_STREQ(record.TopicName, "JT");
    EXPECT_NE(record.SubId.time, 0);

    JmsClient plain = Client();
    const std::int32_t nonDurable = Subscribe(plain, "");
    ASSERT_GE(nonDurable, 0);
    // Published once and expected by both consumers, since each subscription gets its own copy.
    EXPECT_EQ(Publish(plain, "first"), "");
    EXPECT_EQ(Next(*durable, dura), "first");
    EXPECT_EQ(Next(plain, nonDurable), "first");
    // With this message acknowledged, the consumer that returns after the restart is expected to
    // begin with the one published later.
    ASSERT_TRUE(durable->Simple('A', 0));
    // A body over 4096 bytes cannot be published.
    EXPECT_EQ(Publish(plain, e2e::Body(5000, 2)),
              "pub message to ZOR failed, please checking zor 's log for more details");
    // The same name is refused while its consumer is registered, and the
    // subscription cannot be deleted.
    JmsClient third = Client();
    // A separate connection is used so that the refusals below come from the name being in use and
    // not from the state of the client that holds it.
    ASSERT_TRUE(third.SessionCreate(false, 1));
    std::optional<JmsReply> r = third.Register("JT", 1, "dura");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.errorText, "regist receiver failed");
    r = third.Unsubscribe("dura");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.errorText, "failed while unregist durable subscription");

    // Its connection gone, the durable subscription keeps what is published.
    durable.reset();
    EXPECT_EQ(Publish(plain, "kept"), "");
    // The other subscriber has the message, so it was really published before the broker goes
    // down.
    EXPECT_EQ(Next(plain, nonDurable), "kept");

    // The broker restarts: the subscription is read back from the file.
    std::string out;
    ASSERT_EQ(RunHomeProgram("zorclibroker", {"-cstop"}, &out), 0) << out;
    // The file is read only once the broker's processes are gone, when it can no longer change.
    ASSERT_TRUE(e2e::WaitFor([this] { return BrokerPids().empty(); }, 20s));
    // The comparison ends where Active begins; that field and what follows it may differ from the
    // copy.
    EXPECT_EQ(std::memcmp(&DurableFile()[0], &record, offsetof(JmsSubRecord, Active)), 0)
        << "the record is as it was written";
    const std::string program = Path("home/bin/zorclibroker");
    // The broker alone is started, as a child of the test and not through zor. If execl fails,
    // _exit keeps the child from running on as a second copy of the test, and 127 shows up when it
    // is waited for.
    const pid_t broker = nodefix::StartChild([&] {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    });
    ASSERT_TRUE(e2e::WaitFor([this] { return Connect().open(); }, 30s));
    {
        // A new connection is needed, since the earlier clients were connected to the broker that
        // stopped.
        JmsClient back = Client();
        const std::int32_t again = Subscribe(back, "dura");
        ASSERT_GE(again, 0);
        // This was published while no consumer held the name, and it has outlived both the lost
        // connection and the restart.
        EXPECT_EQ(Next(back, again), "kept");
        ASSERT_TRUE(back.Simple('A', 0));
        // The consumer has to be unregistered first: as shown above, a subscription with a
        // registered consumer cannot be deleted.
        r = back.Simple('R', 1, again);
        ASSERT_TRUE(r && r->ok());
    }
    {
        // A connection without a session may delete it too.
        JmsClient bare = Client();
        r = bare.Unsubscribe("dura");
        ASSERT_TRUE(r && r->ok()) << (r ? r->head.errorText : "no reply");
    }
    record = DurableFile()[0];
    // The slot is free again and its name cleared in the file as well, not only in the broker's
    // memory.
    EXPECT_EQ(record.InUse, 0);
    EXPECT_STREQ(record.SubName, "");
    ASSERT_EQ(RunHomeProgram("zorclibroker", {"-cstop"}, &out), 0) << out;
    // Collects the child started above and checks that the stop command ended it with status 0.
    EXPECT_EQ(nodefix::WaitChild(broker), 0);
}

}  // namespace
