// The Java adapter on a real JVM (with -Xcheck:jni) against a node started
// by zor with the publish/subscribe broker: the Java checks print their
// totals and set the exit code; the outputs of the C libraries they compare
// with are made here; and the record the Java side put last is read back as
// the node stored it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "crypt/zorcrypt.h"
#include "kernel/app_codes.h"
#include "node/bufchain.h"
#include "node/msgid.h"
#include "node/segments.h"
#include "psbroker/e2e/pubsub_node.h"
#include "zor/zor_test_util.h"
#include "zorgz/zorgz.h"

namespace {

// A receive queue whose name fills the 40 characters of the field, and one
// for the event messages.
const std::string kQueue40 = "JAVAQ" + std::string(35, 'X');
constexpr const char* kEventQ = "EVQ";

std::string Hex(const std::string& bytes) {
    std::string text;
    char pair[3];
    for (const unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        text += pair;
    }
    return text;
}

std::string Encrypted(const std::string& key, const std::string& in) {
    std::string out(in.size() + kCryptPadRoom, '\0');
    int length = 0;
    if (CommEncryptData(key.c_str(), in.data(), static_cast<int>(in.size()), out.data(), &length) < 0) return "";
    return out.substr(0, static_cast<std::size_t>(length));
}

std::string Compressed(const std::string& in) {
    std::string out(in.size() + 64, '\0');
    unsigned long length = out.size();
    if (gzCompress(reinterpret_cast<unsigned char*>(out.data()), &length,
                   reinterpret_cast<const unsigned char*>(in.data()), in.size()) < 0)
        return "";
    return out.substr(0, length);
}

// What the Java side compares its outputs with, one case a line.
std::string LibraryOutputs() {
    std::string lines;
    for (const auto& [key, size] : std::vector<std::pair<std::string, std::size_t>>{
             {"LOCALQ", 0}, {"LOCALQ", 7}, {"queue-key", 8}, {"a-key-of-twenty-char", 1000}})
        lines += "encrypt " + key + " " + Hex(e2e::Body(size, 4)) + " " + Hex(Encrypted(key, e2e::Body(size, 4))) + "\n";
    for (const std::string& in : {std::string(2000, 'a'), std::string("hello hello hello hello hello hello"), e2e::Body(5000, 2)})
        lines += "compress " + Hex(in) + " " + Hex(Compressed(in)) + "\n";
    return lines;
}

ZOREVENT_INFO Event(int style, const char* flag, const char* reason) {
    ZOREVENT_INFO event{};
    event.style = style;
    event.evTime = 1234;
    std::snprintf(event.evFlag, sizeof event.evFlag, "%s", flag);
    std::snprintf(event.reason, sizeof event.reason, "%s", reason);
    return event;
}

// Applications cannot put event messages (the client API refuses their
// type); the request is written as the library writes a put. The event's
// data: the event, then optionally a message's record and its body.
void PutEvent(const ZOREVENT_INFO& event, const ZORMSG_INFO* about, const std::string& body) {
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  std::string data(reinterpret_cast<const char*>(&event), sizeof event);
                  if (about != nullptr) data += std::string(reinterpret_cast<const char*>(about), sizeof *about) + body;
                  ZORMSG_INFO info = e2e::Attributes(kEventQ, "jevent", EVENT_MSG, data.size());
                  std::memcpy(info.VersionId, "630", 4);
                  ASSERT_EQ(MakeMsgId(&info.MsgId, id.rgsLoc, kMsgIdLocal), 0);
                  APP_QUE request{};
                  request.mtype = kQueMtypeRequest;
                  request.rtype = id.rgsLoc + kRgsTypeBase;
                  request.RgsLoc = id.rgsLoc;
                  std::snprintf(request.QueName, sizeof request.QueName, "%s", kEventQ);
                  request.Command = AQCMD_PUT;
                  request.timeout = 120;
                  request.QueryTime = static_cast<std::int32_t>(std::time(nullptr));
                  ASSERT_EQ(WriteBuffer(kSndBufPool, &info, nullptr, data.data(), static_cast<int>(data.size()),
                                        &request),
                            0);
                  ASSERT_EQ(T_QueWrite(View().QOUT, &request, sizeof request), 0);
                  EXPECT_EQ(pstest::AwaitPsAnswer(id, request.QueryTime, 30), 0);
              }),
              0);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class JavaAdapter : public pstest::PubSubNode {
protected:
    std::string Config() const override {
        std::string text = PubSubNode::Config();
        const std::string section = "[RecvQueue]\n";
        text.insert(text.find(section) + section.size(),
                    "[RecvQueueRecord]\nQueRcvName = " + kQueue40 +
                        "\nQueRecordNum = 50\nQueSpaceSize = 200\nQueSaveMode = Buff\nQuePrgNo = -1\n"
                        "[RecvQueueRecord]\nQueRcvName = " + kEventQ +
                        "\nQueRecordNum = 50\nQueSpaceSize = 200\nQueSaveMode = Buff\nQuePrgNo = -1\n");
        return text;
    }

    zortest::RunResult RunJava(const std::vector<std::string>& args) {
        // An instrumented library in an uninstrumented JVM needs the
        // sanitizer runtimes loaded first; the JVM handles its own signals.
        const ScopedEnv preload("LD_PRELOAD", JZOR_PRELOAD);
        const ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_error=0");
        std::vector<std::string> all = {"-Xcheck:jni", "-Xmx256m", "-Djava.library.path=" ZOR_BUILD_HOME "/lib",
                                        "-cp", JZOR_CLASSPATH};
        all.insert(all.end(), args.begin(), args.end());
        return zortest::RunProgram(node_.root(), JAVA_EXECUTABLE, all, std::chrono::seconds(240));
    }
};

TEST_F(JavaAdapter, JavaChecksPassOnARealJvmWithoutJniWarnings) {
    const std::string outputs = node_.root() + "/library-outputs.txt";
    zortest::WriteFile(outputs, LibraryOutputs());
    ZORMSG_INFO about = e2e::Attributes(kEventQ, "about", BUF_MSG, 7);
    PutEvent(Event(4, "0221", "disk full"), nullptr, "");
    PutEvent(Event(8, "0222", "carried"), &about, "content");
    PutEvent(Event(16, "0333", "to delete"), nullptr, "");
    const zortest::RunResult run = RunJava({"jzortest.AdapterTests", outputs, kQueue40});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err << node_.SysLogText();
    EXPECT_NE(run.out.find(" passed, 0 failed"), std::string::npos) << run.out << run.err;
    for (const std::string& stream : {run.out, run.err}) {
        EXPECT_EQ(stream.find("WARNING"), std::string::npos) << stream;
        EXPECT_EQ(stream.find("FATAL"), std::string::npos) << stream;
        EXPECT_EQ(stream.find("ERROR: "), std::string::npos) << stream;  // a sanitizer's report
    }
    std::printf("%s", run.out.c_str());
    // The texts of the refused compression and encryption cases.
    for (const char* text :
         {"zorCompData:cOutBufLen[50] is less than jInLen[100] when outBuf is not enough\n",
          "zorCompData: J OutLen argument's length 2 less than C OutLen length 3\n",
          "zorCompData:call CIntToJByteArr failed,callRet[-1]\n",
          "zorDeCompData:call ZORDeCompPkt failed,callRet[",
          "zorDecryptData:call CommDecryptData failed,callRet[-1]\n",
          "zorEncryptData: J OutBuf argument's length 200 less than C OutBuf length 208\n"})
        EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;

    // The probe as the node stored it: every text cut at its field, the
    // booleans 0 or 1, the other fields as given.
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  ZORMSG_INFO info{};
                  std::snprintf(info.QueName, sizeof info.QueName, "%s", kQueue40.c_str());
                  char* content = nullptr;
                  ASSERT_EQ(zor_getmsg(&id, &info, &content, -100), 0) << id.zorerrno;
                  EXPECT_EQ(std::string(info.MsgName), std::string(48, 'n'));
                  EXPECT_EQ(std::string(info.UsrContext), std::string(64, 'u'));
                  EXPECT_EQ(std::string(info.ReportQName), std::string(40, 'r'));
                  EXPECT_EQ(std::string(info.QueName), kQueue40);
                  EXPECT_EQ(std::string(info.VersionId, 3), "630");
                  EXPECT_EQ(info.CryptFlag, 0);
                  EXPECT_EQ(info.RemoveFileFlag, 1);
                  EXPECT_EQ(info.PriorNo, 7);
                  EXPECT_EQ(info.Priority, 3);
                  EXPECT_EQ(info.OrgMsgLen, 4000);
                  ASSERT_EQ(info.MsgLen, 4000);
                  EXPECT_EQ(std::string(content, 4000), std::string(4000, 'z'));
              }),
              0);
}

}  // namespace
