// The configuration API as its callers use it: the library loaded by name
// from the build's lib directory, and a node environment of its own for
// each test with a configuration file holding a record of every kind.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "confapi/confapi.h"
#include "config/config_fixture.h"
#include "node/passwd_hash.h"

namespace confapitest {

using configtest::Exists;
using configtest::ReadFile;
using configtest::WriteFile;

// The library, loaded once per process.
class Library {
public:
    static Library& Get() {
        static Library library;
        return library;
    }
    template <class F>
    F* Resolve(const char* name) {
        void* symbol = handle_ ? dlsym(handle_, name) : nullptr;
        if (!symbol) ADD_FAILURE() << "not exported: " << name;
        return reinterpret_cast<F*>(symbol);
    }
    bool Loaded() const { return handle_ != nullptr; }

private:
    Library() {
        const std::string path = std::string(ZOR_LIB_DIR) + "/libZorconfapi.so";
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) ADD_FAILURE() << dlerror();
    }
    void* handle_ = nullptr;
};

// An exported call of the library by its name, typed as the header declares
// it: CONF(zor_openconf)().
#define CONF(name) (::confapitest::Library::Get().Resolve<decltype(name)>(#name))

// A node password hash text, as the password tool stores it.
inline std::string Hash(const char* password) { return NodePasswdHash(password); }

// A configuration with one record of every kind; the limits leave room for
// two more of each.
inline std::string FixtureText() {
    return "[System]\n"
           "UpNodeNum = 3\nDnNodeNum = 3\nRouteNum = 3\nProgramNum = 3\nSendQueNum = 3\nRecvQueNum = 9\n"
           "SystemEvent = Conn|OffLine\n"
           "[SelfNode]\nLocalNodeName = SELF\nLocalAliasName = me\nLocalPassword = " +
           Hash("local") +
           "\n"
           "[UpNode]\n[UpNodeRecord]\nUpName = UP1\nNodeIP = 10.0.0.1\nConnPort = 7000\n"
           "SecurityExitFlag = NetSec|APISec\n"
           "[DownNode]\n[DownNodeRecord]\nDownName = DN1\nDownNodeIP = 10.0.0.9\nDownConnPort = 7100\n"
           "DownPassword = " +
           Hash("down") +
           "\n"
           "[Route]\n[RouteRecord]\nDestName = BJ*\nRouteNodeName = UP1\n"
           "[Program]\n[ProgramRecord]\nProgramNo = 100\nProgramFlag = Trig\nProgramMaxNum = 5\n"
           "ProgramName = trig\n"
           "[SendQueue]\n[SendQueueRecord]\nQueSndName = SQ1\nQueDestNode = UP1\n"
           "QueRcvName = ReceiveQueueWithALongName\n"
           "[PriorRecord]\nPriorNo = 2\nPriorSndBlkNum = 3\n"
           "[PriorRecord]\nPriorNo = 5\nPriorSndBlkNum = 6\n"
           "[RecvQueue]\n[RecvQueueRecord]\nQueRcvName = EVENT\n"
           "[Pub_Sub]\nMaxTopicNum = 3\n"
           "[PubQueue]\n[PubQueueRecord]\nQuePubName = PQ1\n"
           "[SubQueue]\n[SubQueueRecord]\nQueSubName = SBQ1\n"
           "[Topic]\n[TopicRecord]\nTopicName = news/sport\n"
           "[ClusterQueue]\n[ClusterQueueRecord]\nClusterName = CL1\nQueueName = Q1\nQueueLocate = UP1\n"
           "Weight = 2\n";
}

// A node environment of the test's own (see ConfigTest) with the fixture
// configuration; the library's configuration is closed after each test.
class ConfApiTest : public configtest::ConfigTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(Library::Get().Loaded());
        ConfigTest::SetUp();
        WriteFile(Conf(), FixtureText());
    }

    void TearDown() override {
        CONF(zor_closeconf)(0);
        ConfigTest::TearDown();
    }

    void Open() { ASSERT_EQ(CONF(zor_openconf)(), kConfOk) << Log(); }
};

}  // namespace confapitest
