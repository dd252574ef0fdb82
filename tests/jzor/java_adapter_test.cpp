// The Java adapter on a real JVM (with -Xcheck:jni) against a node started
// by zor with the publish/subscribe broker: the Java checks print their
// totals and set the exit code; the outputs of the C libraries they compare
// with are made here; and the record the Java side put last is read back as
// the node stored it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/zorcrypt.h"
#include "java_run.h"
#include "psbroker/e2e/pubsub_node.h"
#include "zor/zor_test_util.h"
#include "zorgz/zorgz.h"

namespace {

// A receive queue whose name fills the 40 characters of the field.
const std::string kQueue40 = "JAVAQ" + std::string(35, 'X');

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

class JavaAdapter : public pstest::PubSubNode {
protected:
    std::string Config() const override {
        std::string text = PubSubNode::Config();
        const std::string section = "[RecvQueue]\n";
        text.insert(text.find(section) + section.size(),
                    "[RecvQueueRecord]\nQueRcvName = " + kQueue40 +
                        "\nQueRecordNum = 50\nQueSpaceSize = 200\nQueSaveMode = Buff\nQuePrgNo = -1\n");
        return text;
    }
};

TEST_F(JavaAdapter, JavaChecksPassOnARealJvmWithoutJniWarnings) {
    const std::string outputs = node_.root() + "/library-outputs.txt";
    zortest::WriteFile(outputs, LibraryOutputs());
    const zortest::RunResult run = jzortest::RunJava(node_.root(), {"jzortest.AdapterTests", outputs, kQueue40});
    jzortest::ExpectAllPassed(run, node_.SysLogText());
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
