// Records of every kind read, added, changed, deleted and saved through the
// library, and the saved file read back by the node's own reader.
#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "config/config_load.h"
#include "config/keshuser_schema.h"
#include "confapi_fixture.h"

namespace confapitest {
namespace {

// The saved file as the node reads it (this process's own reader).
class Readback {
public:
    // The reader keeps its records in process-wide state, reached through calls such as
    // CfgSystem() and UpNodes() that take no Readback. Records of an earlier load are therefore
    // freed first, then the schema is installed, and only then is the file parsed. Keep one
    // Readback alive at a time, since a second one frees the records the first one loaded.
    explicit Readback(const std::string& path) {
        FreeConfigRecords();
        InstallConfigSchema();
        result = LoadConfigText(path.c_str());
    }
    // Pointers and spans taken from UpNodes(), Priors() and the like must not be used once the
    // Readback is gone.
    ~Readback() { FreeConfigRecords(); }
    // The return value of LoadConfigText, 0 for a file that was read. Check it before looking at
    // any record.
    std::int32_t result;
};

// Finds a record by the text of one of its char array fields. N is deduced from the field's own
// size and bounds strnlen, so a name that fills the whole array without a terminator is still
// compared correctly. The first match wins; the result points into the span, or is nullptr when no
// record has the name.
template <class R, std::size_t N>
const R* Named(std::span<R> records, char (R::*key)[N], std::string_view name) {
    auto it = std::find_if(records.begin(), records.end(),
                           [&](const R& r) { return std::string_view(r.*key, strnlen(r.*key, N)) == name; });
    return it == records.end() ? nullptr : &*it;
}

using Records = ConfApiTest;

// Each lookup passes a zeroed record with only its key set, so whatever is compared afterwards was
// put there by the library. Fields that the fixture text does not name show the defaults applied
// when the file is read.
TEST_F(Records, GetReadsEveryKindOfTheFile) {
    Open();
    ConfSys sys{};
    ASSERT_EQ(CONF(zor_getsys)(&sys), kConfOk);
    EXPECT_EQ(sys.UpNodeNum, 3);
    EXPECT_EQ(sys.ProcessNum, 50);  // the file's default
    EXPECT_STREQ(sys.SystemEvent, "Conn|OffLine");

    ConfSelfNode self{};
    ASSERT_EQ(CONF(zor_getselfnode)(&self), kConfOk);
    EXPECT_STREQ(self.LocalNodeName, "SELF");
    EXPECT_STREQ(self.LocalAliasName, "me");
    // Comparing with a fresh Hash("local") works only because NodePasswdHash gives the same text
    // each time for the same password.
    EXPECT_EQ(std::string(self.LocalPassword), Hash("local"));

    ConfUpNode up{};
    std::strcpy(up.UpName, "UP1");
    ASSERT_EQ(CONF(zor_getupnode)(&up), kConfOk);
    EXPECT_STREQ(up.NodeIP, "10.0.0.1");
    EXPECT_EQ(up.ConnPort, 7000);
    // The fixture gives UP1 neither LineType nor DeadTime, so these two values are defaults.
    EXPECT_EQ(up.LineType, '1');
    EXPECT_EQ(up.DeadTime, 50);
    EXPECT_STREQ(up.SecurityExitFlag, "NetSec|APISec");

    ConfDnNode dn{};
    std::strcpy(dn.DownName, "DN1");
    ASSERT_EQ(CONF(zor_getdnnode)(&dn), kConfOk);
    EXPECT_EQ(std::string(dn.DownPassword), Hash("down"));
    EXPECT_EQ(dn.RegTime, 30);

    ConfRoute route{};
    // The key is the DestName text as written in the file, asterisk included.
    std::strcpy(route.DestName, "BJ*");
    ASSERT_EQ(CONF(zor_getroute)(&route), kConfOk);
    EXPECT_STREQ(route.RouteNodeName, "UP1");

    ConfPrg prg{};
    prg.ProgramNo = 100;
    ASSERT_EQ(CONF(zor_getprg)(&prg), kConfOk);
    // The file's word Trig reaches the API as the single character 'K'.
    EXPECT_EQ(prg.ProgramFlag, 'K');
    EXPECT_EQ(prg.ProgramMaxNum, 5);
    EXPECT_STREQ(prg.ProgramName, "trig");

    ConfSndQ sndq{};
    std::strcpy(sndq.QueSndName, "SQ1");
    ASSERT_EQ(CONF(zor_getsndq)(&sndq), kConfOk);
    EXPECT_STREQ(sndq.QueDestNode, "UP1");
    EXPECT_STREQ(sndq.QueRcvName, "ReceiveQueueWithALong");  // cut to the API field
    // The fixture leaves this field out, and a queue read from the file then gets 1. A queue made
    // with zor_initsndq gets 10 instead, as the edit test below shows for SQ2.
    EXPECT_EQ(sndq.QueSndMsgNum, 1);
    PriorRecord prior{};
    // SQ1 has two priority records, (2, 3) and (5, 6); this call hands out the first one.
    ASSERT_EQ(CONF(zor_getsndq_prior)("SQ1", &prior), kConfOk);
    EXPECT_EQ(prior.PriorNo, 2);
    EXPECT_EQ(prior.PriorSndBlkNum, 3);

    ConfRcvQ rcvq{};
    std::strcpy(rcvq.QueRcvName, "EVENT");
    ASSERT_EQ(CONF(zor_getrcvq)(&rcvq), kConfOk);
    EXPECT_EQ(rcvq.QueSaveMode, 1);
    EXPECT_EQ(rcvq.QuePrgNo, -1);

    ConfPubSub pubsub{};
    ASSERT_EQ(CONF(zor_getpubsub)(&pubsub), kConfOk);
    EXPECT_EQ(pubsub.MaxTopicNum, 3);

    ConfPubSubQ pubq{};
    // Publish and subscribe queues share the ConfPubSubQ type, so the call alone decides which
    // kind is looked up.
    std::strcpy(pubq.Name, "PQ1");
    EXPECT_EQ(CONF(zor_getpubq)(&pubq), kConfOk);
    ConfPubSubQ subq{};
    std::strcpy(subq.Name, "SBQ1");
    EXPECT_EQ(CONF(zor_getsubq)(&subq), kConfOk);

    ConfCluster cluster{};
    std::strcpy(cluster.ClusterName, "CL1");
    ASSERT_EQ(CONF(zor_getcluster)(&cluster), kConfOk);
    EXPECT_STREQ(cluster.QueueLocate, "UP1");
    EXPECT_EQ(cluster.Weight, 2);
}

// Most kinds go through the same steps: one record is added and stays, another is added and
// deleted again, and the fixture's own record is changed. With a limit of 3, the fixture's record
// and the two added ones fill a table exactly before the delete. All edits are saved by one close,
// and the file is then checked through the node's reader, not through the API that wrote it.
TEST_F(Records, EditsOfEveryKindAreSavedAndReadBackByTheNodeReader) {
    Open();
    // Up-nodes: UP2 added, UP3 added and deleted, UP1 changed.
    ConfUpNode up;
    // The record is declared without a value, so the init call has to come first: it fills in the
    // defaults and the name.
    ASSERT_EQ(CONF(zor_initupnode)(&up, "UP2"), kConfOk);
    std::strcpy(up.NodeIP, "010.0.0.2");
    std::strcpy(up.SecurityExitFlag, "NetSec|TransSec");
    EXPECT_EQ(CONF(zor_addupnode)(&up), kConfOk);
    ASSERT_EQ(CONF(zor_initupnode)(&up, "UP3"), kConfOk);
    EXPECT_EQ(CONF(zor_addupnode)(&up), kConfOk);
    EXPECT_EQ(CONF(zor_delupnode)("UP3"), kConfOk);
    std::strcpy(up.UpName, "UP1");
    // At this point the record still holds UP3's defaults. Reading UP1 over them first means that
    // the set below changes nothing but ConnPort.
    ASSERT_EQ(CONF(zor_getupnode)(&up), kConfOk);
    up.ConnPort = 7001;
    EXPECT_EQ(CONF(zor_setupnode)(&up), kConfOk);

    ConfDnNode dn;
    ASSERT_EQ(CONF(zor_initdnnode)(&dn, "DN2"), kConfOk);
    std::strcpy(dn.DownPassword, Hash("two").c_str());
    EXPECT_EQ(CONF(zor_adddnnode)(&dn), kConfOk);
    ASSERT_EQ(CONF(zor_initdnnode)(&dn, "DN3"), kConfOk);
    EXPECT_EQ(CONF(zor_adddnnode)(&dn), kConfOk);
    EXPECT_EQ(CONF(zor_deldnnode)("DN3"), kConfOk);
    std::strcpy(dn.DownName, "DN1");
    ASSERT_EQ(CONF(zor_getdnnode)(&dn), kConfOk);
    dn.RegTime = 45;
    EXPECT_EQ(CONF(zor_setdnnode)(&dn), kConfOk);

    ConfRoute route;
    ASSERT_EQ(CONF(zor_initroute)(&route, "SH01"), kConfOk);
    std::strcpy(route.RouteNodeName, "DN2");
    EXPECT_EQ(CONF(zor_addroute)(&route), kConfOk);
    ASSERT_EQ(CONF(zor_initroute)(&route, "GZ?"), kConfOk);
    std::strcpy(route.RouteNodeName, "UP2");
    EXPECT_EQ(CONF(zor_addroute)(&route), kConfOk);
    EXPECT_EQ(CONF(zor_delroute)("GZ?"), kConfOk);
    ASSERT_EQ(CONF(zor_initroute)(&route, "BJ*"), kConfOk);
    std::strcpy(route.RouteNodeName, "DN1");
    // The record comes from the init call and not from a read; the set finds the stored route by
    // its DestName and moves it from UP1 to DN1.
    EXPECT_EQ(CONF(zor_setroute)(&route), kConfOk);

    ConfPrg prg;
    ASSERT_EQ(CONF(zor_initprg)(&prg, 200), kConfOk);
    std::strcpy(prg.ProgramName, "client");
    EXPECT_EQ(CONF(zor_addprg)(&prg), kConfOk);
    ASSERT_EQ(CONF(zor_initprg)(&prg, 300), kConfOk);
    EXPECT_EQ(CONF(zor_addprg)(&prg), kConfOk);
    std::int32_t gone = 300;
    // Programs are keyed by number, and this delete takes a pointer to it where the other deletes
    // take a name.
    EXPECT_EQ(CONF(zor_delprg)(&gone), kConfOk);
    prg.ProgramNo = 100;
    ASSERT_EQ(CONF(zor_getprg)(&prg), kConfOk);
    prg.ProgramMaxNum = 9;
    EXPECT_EQ(CONF(zor_setprg)(&prg), kConfOk);

    ConfSndQ sndq;
    ASSERT_EQ(CONF(zor_initsndq)(&sndq, "SQ2"), kConfOk);
    std::strcpy(sndq.QueDestNode, "SH01");
    std::strcpy(sndq.QueRcvName, "RQ2");
    EXPECT_EQ(CONF(zor_addsndq)(&sndq), kConfOk);
    PriorRecord prior{1, 1};
    EXPECT_EQ(CONF(zor_setsndq_prior)("SQ2", &prior), kConfOk);
    ASSERT_EQ(CONF(zor_initsndq)(&sndq, "SQ3"), kConfOk);
    std::strcpy(sndq.QueDestNode, "DN2");
    std::strcpy(sndq.QueRcvName, "RQ3");
    EXPECT_EQ(CONF(zor_addsndq)(&sndq), kConfOk);
    EXPECT_EQ(CONF(zor_delsndq)("SQ3"), kConfOk);
    std::strcpy(sndq.QueSndName, "SQ1");
    ASSERT_EQ(CONF(zor_getsndq)(&sndq), kConfOk);
    sndq.QueRecordNum = 321;
    EXPECT_EQ(CONF(zor_setsndq)(&sndq), kConfOk);
    prior = {3, 7};
    // Replaces the first priority record of SQ1, (2, 3), and leaves the second, (5, 6), alone. The
    // checks after the save expect PriorNo 3 followed by 5.
    EXPECT_EQ(CONF(zor_setsndq_prior)("SQ1", &prior), kConfOk);

    ConfRcvQ rcvq;
    ASSERT_EQ(CONF(zor_initrcvq)(&rcvq, "RQ2"), kConfOk);
    rcvq.QuePrgNo = 100;
    EXPECT_EQ(CONF(zor_addrcvq)(&rcvq), kConfOk);
    ASSERT_EQ(CONF(zor_initrcvq)(&rcvq, "RQ3"), kConfOk);
    EXPECT_EQ(CONF(zor_addrcvq)(&rcvq), kConfOk);
    EXPECT_EQ(CONF(zor_delrcvq)("RQ3"), kConfOk);
    std::strcpy(rcvq.QueRcvName, "EVENT");
    ASSERT_EQ(CONF(zor_getrcvq)(&rcvq), kConfOk);
    rcvq.QueRecordNum = 55;
    EXPECT_EQ(CONF(zor_setrcvq)(&rcvq), kConfOk);

    ConfPubSubQ q;
    // Both tuples must have the same type to share one initializer list, which holds because the
    // matching publish and subscribe calls have the same signatures. The prefixes are chosen so
    // that adding "1" gives the fixture's names, PQ1 and SBQ1.
    for (auto [init, add, del, set, get, first] :
         {std::tuple{CONF(zor_initpubq), CONF(zor_addpubq), CONF(zor_delpubq), CONF(zor_setpubq),
                     CONF(zor_getpubq), "PQ"},
          std::tuple{CONF(zor_initsubq), CONF(zor_addsubq), CONF(zor_delsubq), CONF(zor_setsubq),
                     CONF(zor_getsubq), "SBQ"}}) {
        std::string base(first);
        ASSERT_EQ(init(&q, (base + "2").c_str()), kConfOk);
        EXPECT_EQ(add(&q), kConfOk);
        ASSERT_EQ(init(&q, (base + "3").c_str()), kConfOk);
        EXPECT_EQ(add(&q), kConfOk);
        EXPECT_EQ(del((base + "3").c_str()), kConfOk);
        // Only the name matters here, as the key for the read that follows and overwrites the
        // defaults with the stored queue.
        ASSERT_EQ(init(&q, (base + "1").c_str()), kConfOk);
        ASSERT_EQ(get(&q), kConfOk);
        q.QueSpaceSize = 77;
        EXPECT_EQ(set(&q), kConfOk);
    }

    ConfTopic topic;
    ASSERT_EQ(CONF(zor_inittopic)(&topic, "news/weather"), kConfOk);
    EXPECT_EQ(CONF(zor_addtopic)(&topic), kConfOk);
    // The fixture's only topic is deleted, so after the save just news/weather remains.
    EXPECT_EQ(CONF(zor_deltopic)("news/sport"), kConfOk);

    ConfCluster cluster;
    ASSERT_EQ(CONF(zor_initcluster)(&cluster, "CL2"), kConfOk);
    std::strcpy(cluster.QueueName, "Q2");
    std::strcpy(cluster.QueueLocate, "DN2");
    EXPECT_EQ(CONF(zor_addcluster)(&cluster), kConfOk);
    std::strcpy(cluster.ClusterName, "CL3");
    // The record still carries CL2's QueueName and QueueLocate; a different ClusterName is enough
    // for it to be accepted as a new record.
    EXPECT_EQ(CONF(zor_addcluster)(&cluster), kConfOk);
    EXPECT_EQ(CONF(zor_delcluster)("CL3"), kConfOk);
    std::strcpy(cluster.ClusterName, "CL1");
    ASSERT_EQ(CONF(zor_getcluster)(&cluster), kConfOk);
    cluster.Weight = 3;
    EXPECT_EQ(CONF(zor_setcluster)(&cluster), kConfOk);

    ConfSys sys;
    ASSERT_EQ(CONF(zor_getsys)(&sys), kConfOk);
    sys.ProcessNum = 77;
    std::strcpy(sys.SystemEvent, "Conn");
    EXPECT_EQ(CONF(zor_setsys)(&sys), kConfOk);
    ConfSelfNode self;
    ASSERT_EQ(CONF(zor_getselfnode)(&self), kConfOk);
    std::strcpy(self.LocalAliasName, "alias2");
    // An empty password is written to the file as the word NULL, and the node's reader turns that
    // back into an empty string. Both sides are checked below.
    self.LocalPassword[0] = '\0';
    EXPECT_EQ(CONF(zor_setselfnode)(&self), kConfOk);
    ConfPubSub pubsub;
    ASSERT_EQ(CONF(zor_getpubsub)(&pubsub), kConfOk);
    pubsub.MaxSubNum = 42;
    EXPECT_EQ(CONF(zor_setpubsub)(&pubsub), kConfOk);

    // The mode is taken before the save so that the replaced file can be compared with it.
    struct stat before {};
    ASSERT_EQ(stat(Conf().c_str(), &before), 0);
    ASSERT_EQ(CONF(zor_closeconf)(1), kConfOk);
    struct stat st {};
    ASSERT_EQ(stat(Conf().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, before.st_mode & 07777);
    // Every call fails until the configuration is opened again.
    EXPECT_EQ(CONF(zor_getsys)(&sys), kConfFailed);

    Readback back(Conf());
    ASSERT_EQ(back.result, 0) << ReadFile(Conf());
    System* s = CfgSystem();
    EXPECT_EQ(s->ProcessNum, 77);
    // The saved text "Conn" becomes a bit mask in the node's record; dropping OffLine leaves the
    // single bit 0x1000.
    EXPECT_EQ(s->EventDefine, 0x1000);
    EXPECT_STREQ(s->LocalAliasName, "alias2");
    EXPECT_STREQ(s->LocalPassword, "");
    EXPECT_NE(ReadFile(Conf()).find("LocalPassword = NULL"), std::string::npos);
    EXPECT_EQ(CfgPubSub()->MaxSubNum, 42);

    ASSERT_EQ(UpNodes().size(), 2u);
    const UpNodeRecord* up1 = Named(UpNodes(), &UpNodeRecord::UpName, "UP1");
    ASSERT_NE(up1, nullptr);
    EXPECT_EQ(up1->ConnPort, 7001);
    // The flag names become bits: NetSec|APISec gives 5 here and NetSec|TransSec gives 3 for UP2,
    // which fits NetSec = 1, TransSec = 2 and APISec = 4.
    EXPECT_EQ(up1->SecExitDefine, 5);
    const UpNodeRecord* up2 = Named(UpNodes(), &UpNodeRecord::UpName, "UP2");
    ASSERT_NE(up2, nullptr);
    EXPECT_STREQ(up2->NodeIP, "010.0.0.2");
    EXPECT_EQ(up2->SecExitDefine, 3);

    ASSERT_EQ(DownNodes().size(), 2u);
    const DownNodeRecord* dn1 = Named(DownNodes(), &DownNodeRecord::DownName, "DN1");
    ASSERT_NE(dn1, nullptr);
    EXPECT_EQ(dn1->RegTime, 45);
    EXPECT_STREQ(dn1->DownNodeIP, "10.0.0.9");  // not carried by the API record, kept
    EXPECT_EQ(dn1->DownConnPort, 7100);
    const DownNodeRecord* dn2 = Named(DownNodes(), &DownNodeRecord::DownName, "DN2");
    ASSERT_NE(dn2, nullptr);
    EXPECT_EQ(std::string(dn2->DownPassword), Hash("two"));
    // DN2 was created through the API, whose record has no address or port for a down-node, so
    // both read back as empty and 0.
    EXPECT_STREQ(dn2->DownNodeIP, "");
    EXPECT_EQ(dn2->DownConnPort, 0);

    ASSERT_EQ(Routes().size(), 2u);
    EXPECT_STREQ(Named(Routes(), &RouteRecord::DestName, "BJ*")->RouteNodeName, "DN1");
    EXPECT_STREQ(Named(Routes(), &RouteRecord::DestName, "SH01")->RouteNodeName, "DN2");

    ASSERT_EQ(Programs().size(), 2u);
    // Programs are checked by position: the fixture's record stays first and the added one follows
    // it.
    EXPECT_EQ(Programs()[0].ProgramNo, 100);
    EXPECT_EQ(Programs()[0].ProgramMaxNum, 9);
    EXPECT_EQ(Programs()[1].ProgramNo, 200);
    EXPECT_EQ(Programs()[1].ProgramFlag, 'C');

    ASSERT_EQ(SendQueues().size(), 2u);
    const SendQueueRecord* sq1 = Named(SendQueues(), &SendQueueRecord::QueSndName, "SQ1");
    ASSERT_NE(sq1, nullptr);
    EXPECT_EQ(sq1->QueRecordNum, 321);
    EXPECT_STREQ(sq1->QueRcvName, "ReceiveQueueWithALongName");  // the cut name given back kept it whole
    ASSERT_EQ(sq1->PriorNum, 2);                                  // the set kept its priorities
    // Priorities of all send queues lie in one list. A queue owns PriorNum records in a row
    // starting at PriorIndex, so SQ1's second record is at PriorIndex + 1.
    EXPECT_EQ(Priors()[static_cast<std::size_t>(sq1->PriorIndex)].PriorNo, 3);
    EXPECT_EQ(Priors()[static_cast<std::size_t>(sq1->PriorIndex)].PriorSndBlkNum, 7);
    EXPECT_EQ(Priors()[static_cast<std::size_t>(sq1->PriorIndex) + 1].PriorNo, 5);
    const SendQueueRecord* sq2 = Named(SendQueues(), &SendQueueRecord::QueSndName, "SQ2");
    ASSERT_NE(sq2, nullptr);
    EXPECT_EQ(sq2->QueSndMsgNum, 10);  // the API default
    // Setting a priority on SQ2 replaced the record that the add had given it, so the count stays
    // at 1.
    ASSERT_EQ(sq2->PriorNum, 1);
    EXPECT_EQ(Priors()[static_cast<std::size_t>(sq2->PriorIndex)].PriorNo, 1);

    ASSERT_EQ(RecvQueues().size(), 2u);
    EXPECT_EQ(Named(RecvQueues(), &RecvQueueRecord::QueRcvName, "EVENT")->QueRecordNum, 55);
    EXPECT_EQ(Named(RecvQueues(), &RecvQueueRecord::QueRcvName, "RQ2")->QuePrgNo, 100);

    ASSERT_EQ(PubQueues().size(), 2u);
    EXPECT_EQ(Named(PubQueues(), &PubQueueRecord::QuePubName, "PQ1")->QueSpaceSize, 77);
    EXPECT_NE(Named(PubQueues(), &PubQueueRecord::QuePubName, "PQ2"), nullptr);
    ASSERT_EQ(SubQueues().size(), 2u);
    EXPECT_EQ(Named(SubQueues(), &SubQueueRecord::QueSubName, "SBQ1")->QueSpaceSize, 77);
    EXPECT_NE(Named(SubQueues(), &SubQueueRecord::QueSubName, "SBQ2"), nullptr);

    ASSERT_EQ(Topics().size(), 1u);
    EXPECT_STREQ(Topics()[0].TopicName, "news/weather");

    ASSERT_EQ(ClusterQueues().size(), 2u);
    EXPECT_EQ(Named(ClusterQueues(), &ClusterQueueRecord::ClusterName, "CL1")->Weight, 3);
    EXPECT_STREQ(Named(ClusterQueues(), &ClusterQueueRecord::ClusterName, "CL2")->QueueLocate, "DN2");
}

// UP1, UPA and UPB fill the table to its limit of 3. Deleting UPA from the middle must leave the
// records on both sides of it reachable by name, and must free the place that UPC then takes.
TEST_F(Records, DeletedRecordsAreGoneAndTheRestKeepTheirOrder) {
    Open();
    for (const char* name : {"UPA", "UPB"}) {
        ConfUpNode up;
        ASSERT_EQ(CONF(zor_initupnode)(&up, name), kConfOk);
        ASSERT_EQ(CONF(zor_addupnode)(&up), kConfOk);
    }
    EXPECT_EQ(CONF(zor_delupnode)("UPA"), kConfOk);
    EXPECT_EQ(CONF(zor_delupnode)("UPA"), kConfNotFound);
    ConfUpNode up{};
    std::strcpy(up.UpName, "UPB");
    EXPECT_EQ(CONF(zor_getupnode)(&up), kConfOk);
    std::strcpy(up.UpName, "UP1");
    EXPECT_EQ(CONF(zor_getupnode)(&up), kConfOk);
    // Room again for one more.
    ASSERT_EQ(CONF(zor_initupnode)(&up, "UPC"), kConfOk);
    EXPECT_EQ(CONF(zor_addupnode)(&up), kConfOk);
}

// The stored name has 25 characters and the API field returns its first 21. A set that brings back
// exactly those 21 is taken as no change of the name; any other text is a new name.
TEST_F(Records, CutReceiveQueueNameIsKeptOnlyWhenGivenBackUnchanged) {
    Open();
    ConfSndQ sndq{};
    std::strcpy(sndq.QueSndName, "SQ1");
    ASSERT_EQ(CONF(zor_getsndq)(&sndq), kConfOk);
    ASSERT_EQ(CONF(zor_setsndq)(&sndq), kConfOk);
    // Another 21-character name replaces the stored one.
    std::strcpy(sndq.QueRcvName, "ReceiveQueueWithALonG");
    ASSERT_EQ(CONF(zor_setsndq)(&sndq), kConfOk);
    ConfSndQ back{};
    std::strcpy(back.QueSndName, "SQ1");
    ASSERT_EQ(CONF(zor_getsndq)(&back), kConfOk);
    EXPECT_STREQ(back.QueRcvName, "ReceiveQueueWithALonG");
    ASSERT_EQ(CONF(zor_closeconf)(1), kConfOk);
    // The tab that the saved file has after the value is part of the search, which proves that no
    // tail of the longer old name is left behind the 21 characters.
    EXPECT_NE(ReadFile(Conf()).find("QueRcvName = ReceiveQueueWithALonG\t"), std::string::npos);
}

TEST_F(Records, SendQueuePriority) {
    Open();
    PriorRecord prior{};
    // Only the first priority record is written, and its PriorNo must stay
    // unique among the queue's records.
    prior = {5, 9};
    // SQ1 holds the numbers 2 and 5, so turning the first into 5 would repeat the second. The next
    // two calls are refused for their range: 11 and 0 lie just outside 1 to 10.
    EXPECT_EQ(CONF(zor_setsndq_prior)("SQ1", &prior), kConfInvalid);
    prior = {11, 1};
    EXPECT_EQ(CONF(zor_setsndq_prior)("SQ1", &prior), kConfInvalid);
    prior = {0, 1};
    EXPECT_EQ(CONF(zor_setsndq_prior)("SQ1", &prior), kConfInvalid);
    prior = {10, 1};
    EXPECT_EQ(CONF(zor_setsndq_prior)("SQ1", &prior), kConfOk);
    ASSERT_EQ(CONF(zor_getsndq_prior)("SQ1", &prior), kConfOk);
    EXPECT_EQ(prior.PriorNo, 10);

    ConfSndQ sndq;
    ASSERT_EQ(CONF(zor_initsndq)(&sndq, "SQ2"), kConfOk);
    std::strcpy(sndq.QueDestNode, "UP1");
    std::strcpy(sndq.QueRcvName, "R");
    ASSERT_EQ(CONF(zor_addsndq)(&sndq), kConfOk);
    // No priority was set for SQ2, yet one can be read: adding a send queue gives it a first
    // record of its own, (4, 4).
    ASSERT_EQ(CONF(zor_getsndq_prior)("SQ2", &prior), kConfOk);
    EXPECT_EQ(prior.PriorNo, 4);
    EXPECT_EQ(prior.PriorSndBlkNum, 4);
    EXPECT_EQ(CONF(zor_getsndq_prior)("NONE", &prior), kConfNotFound);
}

}  // namespace
}  // namespace confapitest
