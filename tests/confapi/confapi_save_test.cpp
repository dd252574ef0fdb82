// A save refuses what the node would refuse: the caller gets the reason's
// code, keeps the open configuration with its edits, and whatever a save
// accepts opens again.
#include <cstring>
#include <functional>

#include "confapi_fixture.h"

namespace confapitest {
namespace {

// Changes the System record through the calls.
void EditSystem(const std::function<void(ConfSys&)>& change) {
    ConfSys sys;
    ASSERT_EQ(CONF(zor_getsys)(&sys), kConfOk);
    change(sys);
    ASSERT_EQ(CONF(zor_setsys)(&sys), kConfOk);
}

struct Refusal {
    const char* name;
    std::function<void()> edit;  // accepted by the calls, refused by the node
    ConfApiResult code;
    const char* reason;          // in the error log
};

class SaveRefusal : public ConfApiTest, public testing::WithParamInterface<Refusal> {};

TEST_P(SaveRefusal, KeepsTheConfigurationOpenAndTheFileAsItWas) {
    const std::string before = ReadFile(Conf());
    Open();
    GetParam().edit();
    EXPECT_EQ(CONF(zor_closeconf)(1), GetParam().code);
    EXPECT_TRUE(Logged(GetParam().reason)) << Log();
    EXPECT_EQ(ReadFile(Conf()), before);
    // Still open, edits and all: another try after a repair is possible.
    ConfSys sys;
    EXPECT_EQ(CONF(zor_getsys)(&sys), kConfOk);
    EXPECT_EQ(CONF(zor_closeconf)(0), kConfOk);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveRefusal,
    testing::Values(
        Refusal{"PublishQueueNameWithASlash",
                [] {
                    ConfPubSubQ q;
                    ASSERT_EQ(CONF(zor_initpubq)(&q, "a/b"), kConfOk);
                    ASSERT_EQ(CONF(zor_addpubq)(&q), kConfOk);
                },
                kConfInvalid, "PubQueueRecord 1 QuePubName \"a/b\" is not a valid name"},
        Refusal{"UpNodeWithoutAName",
                [] {
                    ConfUpNode up;
                    ASSERT_EQ(CONF(zor_initupnode)(&up, ""), kConfOk);
                    ASSERT_EQ(CONF(zor_addupnode)(&up), kConfOk);
                },
                kConfInvalid, "UpNodeRecord 1: UpName is empty"},
        Refusal{"UpNodeNumBelowTheUpNodes",
                [] { EditSystem([](ConfSys& sys) { sys.UpNodeNum = 0; }); },
                kConfFull, "UpNode num over para limit, 1 > 0"},
        Refusal{"ProgramAQueueStillNames",
                [] {
                    ConfRcvQ q;
                    ASSERT_EQ(CONF(zor_initrcvq)(&q, "TRIGGERED"), kConfOk);
                    q.QuePrgNo = 100;
                    ASSERT_EQ(CONF(zor_addrcvq)(&q), kConfOk);
                    const std::int32_t program = 100;
                    ASSERT_EQ(CONF(zor_delprg)(&program), kConfOk);
                },
                kConfReferenced, "QuePrgNo 100 is no defined program"},
        Refusal{"ReceivePoolSmallerThanTheSendPool",
                [] { EditSystem([](ConfSys& sys) { sys.RecvBufferNum = sys.SendBufferNum - 1; }); },
                kConfInvalid, "RecvBufferNum 999 is below SendBufferNum 1000"},
        Refusal{"NoApplicationRows",
                [] { EditSystem([](ConfSys& sys) { sys.ProcessNum = 0; }); },
                kConfInvalid, "ProcessNum is 0"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(ConfApiTest, WhatASaveAcceptsOpensAgain) {
    Open();
    ConfPubSubQ q;
    ASSERT_EQ(CONF(zor_initpubq)(&q, "PQ2"), kConfOk);
    ASSERT_EQ(CONF(zor_addpubq)(&q), kConfOk);
    ConfUpNode up;
    ASSERT_EQ(CONF(zor_initupnode)(&up, "UP2"), kConfOk);
    ASSERT_EQ(CONF(zor_addupnode)(&up), kConfOk);
    ASSERT_EQ(CONF(zor_closeconf)(1), kConfOk) << Log();
    Open();
    ASSERT_EQ(CONF(zor_closeconf)(0), kConfOk);
    // And the node's own loader takes it too.
    EXPECT_EQ(LoadConfigText(Conf().c_str()), 0) << Log();
}

}  // namespace
}  // namespace confapitest
