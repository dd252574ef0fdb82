// Refused calls: every result code in the order the calls test for them, and
// a refused call changes nothing.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "confapi_fixture.h"

namespace confapitest {
namespace {

// Calls the exported configuration functions with arguments they must refuse and compares the
// result codes. Small builders prepare a record through its init call, and rows of this type pair
// a label and a deferred call with the expected code. Where a record breaks two rules at once, the
// code that comes back shows which test runs first. The rows of a table share one open
// configuration, so a call that wrongly succeeds can change what later rows see. Comparing the
// file's text before and after shows that refusals left nothing behind.
struct Case {
    const char* what;
    std::function<ConfApiResult()> call;
    ConfApiResult expected;
};

// The calls are made here, in table order, and not when the table is built. EXPECT lets the
// remaining rows run after a mismatch, and the label tells which row failed.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

// Taking a pointer to the member array lets the compiler deduce N from the field's own type.
// Fill(&ConfUpNode::UpName, r, 'A') therefore writes exactly the size of UpName, and still does if
// the field's width changes.
template <class R, std::size_t N>
void Fill(char (R::*field)[N], R& record, char c) {
    std::memset(record.*field, c, N);  // no NUL anywhere in the field
}

// The record is left uninitialised until the init call fills it, and that call's result is not
// looked at. Names passed here must therefore fit the key, which for an up-node is at most 20
// characters.
ConfUpNode UpNode(const char* name) {
    ConfUpNode r;
    CONF(zor_initupnode)(&r, name);
    return r;
}
ConfDnNode DnNode(const char* name) {
    ConfDnNode r;
    CONF(zor_initdnnode)(&r, name);
    return r;
}
// The destination is the record's key; the second argument names the node the route goes through.
// A route therefore keeps that node from being deleted.
ConfRoute Route(const char* dest, const char* via) {
    ConfRoute r;
    CONF(zor_initroute)(&r, dest);
    std::strcpy(r.RouteNodeName, via);
    return r;
}
// Sets a receive queue name because add refuses a send queue without one. The row that tests this
// blanks the name again.
ConfSndQ SndQ(const char* name, const char* dest) {
    ConfSndQ r;
    CONF(zor_initsndq)(&r, name);
    std::strcpy(r.QueDestNode, dest);
    std::strcpy(r.QueRcvName, "R");
    return r;
}
// The default of -1 gets past the program test: adding the existing queue EVENT with it gives
// kConfExists, while program 5 gives kConfInvalid. Rows that are not about the program should keep
// the default.
ConfRcvQ RcvQ(const char* name, std::int32_t prgNo = -1) {
    ConfRcvQ r;
    CONF(zor_initrcvq)(&r, name);
    r.QuePrgNo = prgNo;
    return r;
}
// Programs are keyed by number, not by name. The default flag 'C' is accepted, so a row gets a
// flag error only by passing another letter such as 'X'.
ConfPrg Prg(std::int32_t no, char flag = 'C') {
    ConfPrg r;
    CONF(zor_initprg)(&r, no);
    r.ProgramFlag = flag;
    return r;
}
// A cluster record needs both a queue and a location. Passing "" for either makes an incomplete
// record, which some rows do on purpose.
ConfCluster Cluster(const char* name, const char* queue, const char* locate) {
    ConfCluster r;
    CONF(zor_initcluster)(&r, name);
    std::strcpy(r.QueueName, queue);
    std::strcpy(r.QueueLocate, locate);
    return r;
}
// Serves subscription queues too: the addsubq rows pass the same record type, prepared by the same
// init call.
ConfPubSubQ PubSubQ(const char* name) {
    ConfPubSubQ r;
    CONF(zor_initpubq)(&r, name);
    return r;
}
ConfTopic Topic(const char* name) {
    ConfTopic r;
    CONF(zor_inittopic)(&r, name);
    return r;
}

using Errors = ConfApiTest;

TEST_F(Errors, RefusedCallsChangeNothing) {
    Open();
    // Read after opening and before the first call, to be compared with the file once the
    // configuration has been saved again.
    const std::string before = ReadFile(Conf());
    // Pairs of rows that differ in one value show the order of the tests. EVENT with program -1
    // gives kConfExists and with program 5 kConfInvalid, so the program is tested before the key.
    // Each lambda builds its own record, so rows share nothing but the open configuration. When
    // adding a row, use a call that is refused, or the file comparison at the end will fail.
    std::vector<Case> cases{
        // -1: null arguments come first.
        {"getsys null", [] { return CONF(zor_getsys)(nullptr); }, kConfFailed},
        {"addupnode null", [] { return CONF(zor_addupnode)(nullptr); }, kConfFailed},
        {"delupnode null", [] { return CONF(zor_delupnode)(nullptr); }, kConfFailed},
        {"delprg null", [] { return CONF(zor_delprg)(nullptr); }, kConfFailed},
        {"getsndq_prior null record", [] { return CONF(zor_getsndq_prior)("SQ1", nullptr); }, kConfFailed},
        {"setsndq_prior null name", [] { PriorRecord p{1, 1}; return CONF(zor_setsndq_prior)(nullptr, &p); },
         kConfFailed},
        // -2: no such record.
        {"getupnode missing", [] { auto r = UpNode("NOPE"); return CONF(zor_getupnode)(&r); }, kConfNotFound},
        {"setdnnode missing", [] { auto r = DnNode("NOPE"); return CONF(zor_setdnnode)(&r); }, kConfNotFound},
        {"delroute missing", [] { return CONF(zor_delroute)("NOPE"); }, kConfNotFound},
        {"delsndq by a longer name", [] { return CONF(zor_delsndq)("SQ1x"); }, kConfNotFound},
        {"delrcvq is case-sensitive", [] { return CONF(zor_delrcvq)("event"); }, kConfNotFound},
        {"getprg missing", [] { auto r = Prg(999); return CONF(zor_getprg)(&r); }, kConfNotFound},
        {"delcluster missing", [] { return CONF(zor_delcluster)("NOPE"); }, kConfNotFound},
        {"setpubq missing", [] { auto r = PubSubQ("NOPE"); return CONF(zor_setpubq)(&r); }, kConfNotFound},
        {"delsubq missing", [] { return CONF(zor_delsubq)("NOPE"); }, kConfNotFound},
        {"deltopic missing", [] { return CONF(zor_deltopic)("news"); }, kConfNotFound},
        // Set tests the key before validating; cluster set before its pre-check.
        {"setupnode missing and invalid",
         [] { auto r = UpNode("NOPE"); std::strcpy(r.NodeIP, "x"); return CONF(zor_setupnode)(&r); },
         kConfNotFound},
        {"setcluster missing and incomplete",
         [] { auto r = Cluster("NOPE", "", ""); return CONF(zor_setcluster)(&r); }, kConfNotFound},
        // Program set runs its pre-check before the lookup.
        {"setprg bad flag and missing", [] { auto r = Prg(999, 'X'); return CONF(zor_setprg)(&r); }, kConfInvalid},
        // -3: the key exists.
        {"addupnode existing", [] { auto r = UpNode("UP1"); return CONF(zor_addupnode)(&r); }, kConfExists},
        {"adddnnode existing", [] { auto r = DnNode("DN1"); return CONF(zor_adddnnode)(&r); }, kConfExists},
        // Route: key before its pre-check.
        {"addroute existing via unknown node",
         [] { auto r = Route("BJ*", "NOWHERE"); return CONF(zor_addroute)(&r); }, kConfExists},
        {"addrcvq existing", [] { auto r = RcvQ("EVENT"); return CONF(zor_addrcvq)(&r); }, kConfExists},
        {"addprg existing", [] { auto r = Prg(100); return CONF(zor_addprg)(&r); }, kConfExists},
        // Cluster: key before its pre-check.
        {"addcluster existing and incomplete",
         [] { auto r = Cluster("CL1", "", ""); return CONF(zor_addcluster)(&r); }, kConfExists},
        {"addpubq existing", [] { auto r = PubSubQ("PQ1"); return CONF(zor_addpubq)(&r); }, kConfExists},
        {"addsubq existing", [] { auto r = PubSubQ("SBQ1"); return CONF(zor_addsubq)(&r); }, kConfExists},
        {"addtopic existing", [] { auto r = Topic("news/sport"); return CONF(zor_addtopic)(&r); }, kConfExists},
        // -6: still referenced.
        {"delupnode named by a queue and a route", [] { return CONF(zor_delupnode)("UP1"); }, kConfReferenced},
        // -7: the pre-checks of add come before the key where the order says so.
        {"addsndq existing with a pattern-only destination",
         [] { auto r = SndQ("SQ1", "BJ01"); return CONF(zor_addsndq)(&r); }, kConfInvalid},
        {"addrcvq existing for a non-Trig program",
         [] { auto r = RcvQ("EVENT", 5); return CONF(zor_addrcvq)(&r); }, kConfInvalid},
        {"addprg existing with a bad flag", [] { auto r = Prg(100, 'X'); return CONF(zor_addprg)(&r); },
         kConfInvalid},
        {"addroute via the local node", [] { auto r = Route("X1", "SELF"); return CONF(zor_addroute)(&r); },
         kConfInvalid},
        // -7: validators.
        {"addupnode named as the local node", [] { auto r = UpNode("SELF"); return CONF(zor_addupnode)(&r); },
         kConfInvalid},
        {"addupnode bad name", [] { auto r = UpNode("1up"); return CONF(zor_addupnode)(&r); }, kConfInvalid},
        {"addupnode bad IP", [] { auto r = UpNode("UP9"); std::strcpy(r.NodeIP, "256.0.0.1"); return CONF(zor_addupnode)(&r); },
         kConfInvalid},
        {"addupnode TransSec without NetSec",
         [] { auto r = UpNode("UP9"); std::strcpy(r.SecurityExitFlag, "TransSec"); return CONF(zor_addupnode)(&r); },
         kConfInvalid},
        {"addupnode unknown line type", [] { auto r = UpNode("UP9"); r.LineType = '7'; return CONF(zor_addupnode)(&r); },
         kConfInvalid},
        {"adddnnode DownStatus 3", [] { auto r = DnNode("DN9"); r.DownStatus = 3; return CONF(zor_adddnnode)(&r); },
         kConfInvalid},
        {"adddnnode named as an up-node", [] { auto r = DnNode("UP1"); return CONF(zor_adddnnode)(&r); },
         kConfInvalid},
        {"adddnnode clear-text password",
         [] { auto r = DnNode("DN9"); std::strcpy(r.DownPassword, "secret"); return CONF(zor_adddnnode)(&r); },
         kConfInvalid},
        {"adddnnode NULL password",
         [] { auto r = DnNode("DN9"); std::strcpy(r.DownPassword, "NULL"); return CONF(zor_adddnnode)(&r); },
         kConfInvalid},
        {"adddnnode 13 characters outside the hash alphabet",
         [] { auto r = DnNode("DN9"); std::strcpy(r.DownPassword, "Wq!bcdefghijk"); return CONF(zor_adddnnode)(&r); },
         kConfInvalid},
        {"addsndq without a receive queue name",
         [] { auto r = SndQ("SQ9", "UP1"); r.QueRcvName[0] = '\0'; return CONF(zor_addsndq)(&r); }, kConfInvalid},
        {"addsndq QueSndMsgNum over 10000",
         [] { auto r = SndQ("SQ9", "UP1"); r.QueSndMsgNum = 10001; return CONF(zor_addsndq)(&r); }, kConfInvalid},
        {"addsndq QueSaveMode 2",
         [] { auto r = SndQ("SQ9", "UP1"); r.QueSaveMode = 2; return CONF(zor_addsndq)(&r); }, kConfInvalid},
        {"addrcvq for program 0 (no Trig program)", [] { auto r = RcvQ("RQ9", 0); return CONF(zor_addrcvq)(&r); },
         kConfInvalid},
        {"addrcvq bad name", [] { auto r = RcvQ("R Q"); return CONF(zor_addrcvq)(&r); }, kConfInvalid},
        {"addcluster without a location",
         [] { auto r = Cluster("CL9", "Q9", ""); return CONF(zor_addcluster)(&r); }, kConfInvalid},
        {"setcluster without a queue", [] { auto r = Cluster("CL1", "", "UP1"); return CONF(zor_setcluster)(&r); },
         kConfInvalid},
        {"setsndq_prior PriorNo 11 on a missing queue",
         [] { PriorRecord p{11, 1}; return CONF(zor_setsndq_prior)("NOPE", &p); }, kConfInvalid},
        {"setselfnode clear-text password",
         [] {
             // Loads the stored record first, so everything but the password is as the library
             // holds it and the refusal can only come from the password.
             ConfSelfNode s;
             CONF(zor_getselfnode)(&s);
             // Six characters, where a password must be empty or a 13-character hash text.
             std::strcpy(s.LocalPassword, "secret");
             return CONF(zor_setselfnode)(&s);
         },
         kConfInvalid},
        // Texts the file could not hold as given.
        {"addprg with a line break",
         [] { auto r = Prg(500); std::strcpy(r.ProgramName, "a\nb"); return CONF(zor_addprg)(&r); }, kConfInvalid},
        {"addprg with a carriage return",
         [] { auto r = Prg(500); std::strcpy(r.ProgramPara, "a\rb"); return CONF(zor_addprg)(&r); }, kConfInvalid},
        {"addprg with a comment sign",
         [] { auto r = Prg(500); std::strcpy(r.ProgramPara, "a#b"); return CONF(zor_addprg)(&r); }, kConfInvalid},
        {"addprg with a leading blank",
         [] { auto r = Prg(500); std::strcpy(r.ProgramName, " x"); return CONF(zor_addprg)(&r); }, kConfInvalid},
        {"addtopic longer than a file line",
         [] { auto r = Topic(std::string(250, 't').c_str()); return CONF(zor_addtopic)(&r); }, kConfInvalid},
        // Texts that fill their field without a NUL are refused, not cut.
        {"addupnode unterminated name",
         [] { auto r = UpNode("X"); Fill(&ConfUpNode::UpName, r, 'A'); return CONF(zor_addupnode)(&r); },
         kConfInvalid},
        {"setupnode unterminated name",
         [] { auto r = UpNode("X"); Fill(&ConfUpNode::UpName, r, 'A'); return CONF(zor_setupnode)(&r); },
         kConfNotFound},
        {"setupnode unterminated IP",
         [] { auto r = UpNode("UP1"); Fill(&ConfUpNode::NodeIP, r, '1'); return CONF(zor_setupnode)(&r); },
         kConfInvalid},
        {"setsndq unterminated receive queue name",
         [] {
             // Zero-filled and given only its key, which is what the get call uses to find the
             // stored queue. The record then comes back complete, and a single field is spoilt.
             ConfSndQ r{};
             std::strcpy(r.QueSndName, "SQ1");
             CONF(zor_getsndq)(&r);
             // Overwrites the field to its last byte, so a plain string read would run on into
             // whatever follows it in the record.
             Fill(&ConfSndQ::QueRcvName, r, 'R');
             return CONF(zor_setsndq)(&r);
         },
         kConfInvalid},
        {"setsys unterminated SystemEvent",
         [] {
             // The system record has no key, so getsys can fill it without any preparation. The
             // other setsys rows start in the same way, to change one field of a valid record.
             ConfSys s;
             CONF(zor_getsys)(&s);
             Fill(&ConfSys::SystemEvent, s, 'C');
             return CONF(zor_setsys)(&s);
         },
         kConfInvalid},
        {"setsys unknown event", [] {
             ConfSys s;
             CONF(zor_getsys)(&s);
             // The first keyword is right and the second differs only in case. One unknown word is
             // enough to refuse the whole list.
             std::strcpy(s.SystemEvent, "Conn|conn");
             return CONF(zor_setsys)(&s);
         },
         kConfInvalid},
        {"setsys trailing bar", [] {
             ConfSys s;
             CONF(zor_getsys)(&s);
             // Sends the empty last keyword through the exported call, to show that setsys passes
             // on the refusal of its keyword check.
             std::strcpy(s.SystemEvent, "Conn|");
             return CONF(zor_setsys)(&s);
         },
         kConfInvalid},
        {"setsys LogLevel outside its list", [] {
             ConfSys s;
             CONF(zor_getsys)(&s);
             // Only the level is changed, so the other settings cannot be the cause of the
             // refusal.
             s.LogLevel = 7;
             return CONF(zor_setsys)(&s);
         },
         kConfInvalid},
    };
    RunCases(cases);

    // Nothing changed: saving leaves the file as it was.
    ConfUpNode up{};
    // UP9 is the name several refused add rows used. Had one of them left its record behind, this
    // lookup would find it.
    std::strcpy(up.UpName, "UP9");
    EXPECT_EQ(CONF(zor_getupnode)(&up), kConfNotFound);
    // The argument 1 asks for saving. It is an ASSERT because, without a successful save, the file
    // would be unchanged whatever the calls had done. The comparison also needs a save to
    // reproduce an unchanged configuration byte for byte, so the fixture's file must already be in
    // the form the library writes.
    ASSERT_EQ(CONF(zor_closeconf)(1), kConfOk);
    EXPECT_EQ(ReadFile(Conf()), before);
}

TEST_F(Errors, FullSectionsAreTestedFirst) {
    Open();
    ConfSys sys;
    ASSERT_EQ(CONF(zor_getsys)(&sys), kConfOk);
    // The limits are lowered to the number of records already there, so the sections become full
    // without adding anything. Records added to the fixture's configuration would need these
    // numbers raised to match.
    sys.UpNodeNum = sys.DnNodeNum = sys.RouteNum = sys.ProgramNum = sys.SendQueNum = 1;
    sys.RecvQueNum = 3;  // one receive, one publish and one subscription queue
    // An ASSERT, because the rows below mean nothing unless the lowered limits are in force.
    ASSERT_EQ(CONF(zor_setsys)(&sys), kConfOk);
    // No topic limit is among the system fields set above; the topic rows below expect a full
    // section once this record has been set.
    ConfPubSub pubsub{1, 100, 100};
    ASSERT_EQ(CONF(zor_setpubsub)(&pubsub), kConfOk);

    // The calls break other rules as well, so kConfFull shows that the limit is tested first.
    // Adding UP1 gave kConfExists and adding SELF gave kConfInvalid while there was room; here
    // both give kConfFull. The last row succeeds and really adds CL9, so rows placed after it
    // would see that record.
    RunCases({
        {"addupnode existing", [] { auto r = UpNode("UP1"); return CONF(zor_addupnode)(&r); }, kConfFull},
        {"addupnode as the local node", [] { auto r = UpNode("SELF"); return CONF(zor_addupnode)(&r); }, kConfFull},
        {"adddnnode existing", [] { auto r = DnNode("DN1"); return CONF(zor_adddnnode)(&r); }, kConfFull},
        {"addroute existing", [] { auto r = Route("BJ*", "UP1"); return CONF(zor_addroute)(&r); }, kConfFull},
        {"addsndq existing, bad destination", [] { auto r = SndQ("SQ1", "NOWHERE"); return CONF(zor_addsndq)(&r); },
         kConfFull},
        {"addrcvq existing, bad program", [] { auto r = RcvQ("EVENT", 5); return CONF(zor_addrcvq)(&r); }, kConfFull},
        {"addprg existing, bad flag", [] { auto r = Prg(100, 'X'); return CONF(zor_addprg)(&r); }, kConfFull},
        {"addpubq existing", [] { auto r = PubSubQ("PQ1"); return CONF(zor_addpubq)(&r); }, kConfFull},
        {"addsubq new", [] { auto r = PubSubQ("SBQ9"); return CONF(zor_addsubq)(&r); }, kConfFull},
        // Topics test the key before the limit.
        {"addtopic existing", [] { auto r = Topic("news/sport"); return CONF(zor_addtopic)(&r); }, kConfExists},
        {"addtopic new", [] { auto r = Topic("news/other"); return CONF(zor_addtopic)(&r); }, kConfFull},
        // Cluster queues have no limit.
        {"addcluster new", [] { auto r = Cluster("CL9", "Q", "UP1"); return CONF(zor_addcluster)(&r); }, kConfOk},
    });
}

TEST_F(Errors, ReferencedNodesAndRoutesAreKeptUntilFree) {
    Open();
    // Builds a chain in which each record depends on the one before: queue SQ2 sends to route
    // SH01, which goes through node DN2. They have to be added in this order and deleted in the
    // opposite one.
    ConfDnNode dn = DnNode("DN2");
    ASSERT_EQ(CONF(zor_adddnnode)(&dn), kConfOk);
    ConfRoute route = Route("SH01", "DN2");
    ASSERT_EQ(CONF(zor_addroute)(&route), kConfOk);
    // The destination equals the route's DestName exactly, which is what lets add accept it and
    // what later counts as a reference.
    ConfSndQ queue = SndQ("SQ2", "SH01");
    ASSERT_EQ(CONF(zor_addsndq)(&queue), kConfOk);

    EXPECT_EQ(CONF(zor_deldnnode)("DN2"), kConfReferenced);    // by the route
    EXPECT_EQ(CONF(zor_delroute)("SH01"), kConfReferenced);    // by the queue
    EXPECT_EQ(CONF(zor_delsndq)("SQ2"), kConfOk);
    // Deleting the queue frees the route but not the node, because the route still names DN2. Only
    // direct references count, so each step releases just the next record.
    EXPECT_EQ(CONF(zor_deldnnode)("DN2"), kConfReferenced);
    EXPECT_EQ(CONF(zor_delroute)("SH01"), kConfOk);
    // The same call was refused twice above and succeeds now that nothing names the node.
    EXPECT_EQ(CONF(zor_deldnnode)("DN2"), kConfOk);
    // A queue to a name that only matches a route pattern is not referenced
    // by that route's DestName, and cannot be added by the API either.
    ConfSndQ bj = SndQ("SQ3", "BJ01");
    EXPECT_EQ(CONF(zor_addsndq)(&bj), kConfInvalid);
    // Now the destination is the pattern's own text, equal to the DestName "BJ*", so the queue is
    // accepted. It also holds the route, which the delete below shows.
    bj = SndQ("SQ3", "BJ*");
    EXPECT_EQ(CONF(zor_addsndq)(&bj), kConfOk);
    EXPECT_EQ(CONF(zor_delroute)("BJ*"), kConfReferenced);
}

TEST_F(Errors, InitCallsRefuseNullsAndNamesLongerThanTheKey) {
    // No configuration is opened in this test: init calls work on the caller's record alone.
    ConfUpNode up;
    EXPECT_EQ(CONF(zor_initupnode)(nullptr, "X"), kConfFailed);
    EXPECT_EQ(CONF(zor_initupnode)(&up, nullptr), kConfFailed);
    // One character over the limit of 20. The name is refused and not cut, since a cut name could
    // be the key of a different record.
    EXPECT_EQ(CONF(zor_initupnode)(&up, std::string(21, 'A').c_str()), kConfFailed);
    EXPECT_EQ(CONF(zor_initupnode)(&up, std::string(20, 'A').c_str()), kConfOk);
    // A name of the full 20 characters comes back whole, so the field has room for its NUL as
    // well.
    EXPECT_EQ(std::string(up.UpName), std::string(20, 'A'));
    ConfSndQ sndq;
    // The limit belongs to the kind of key: queue names may have 40 characters, twice as many as
    // node names.
    EXPECT_EQ(CONF(zor_initsndq)(&sndq, std::string(40, 'Q').c_str()), kConfOk);
    EXPECT_EQ(CONF(zor_initsndq)(&sndq, std::string(41, 'Q').c_str()), kConfFailed);
    // There is no name to refuse here, as the system record has no key and the program's key is a
    // number. A null record is the case left to test.
    EXPECT_EQ(CONF(zor_initsys)(nullptr), kConfFailed);
    EXPECT_EQ(CONF(zor_initprg)(nullptr, 1), kConfFailed);
    EXPECT_EQ(CONF(zor_inittopic)(nullptr, "t"), kConfFailed);
}

TEST_F(Errors, CallsWithoutAnOpenConfigurationFail) {
    ConfSys sys;
    // Succeeds without an open configuration and prepares the record, so the failures below come
    // from the missing configuration and not from a bad argument.
    ASSERT_EQ(CONF(zor_initsys)(&sys), kConfOk);
    EXPECT_EQ(CONF(zor_getsys)(&sys), kConfFailed);
    EXPECT_EQ(CONF(zor_setsys)(&sys), kConfFailed);
    ConfUpNode up;
    ASSERT_EQ(CONF(zor_initupnode)(&up, "UP1"), kConfOk);
    EXPECT_EQ(CONF(zor_addupnode)(&up), kConfFailed);
    // The fixture's configuration file does have an UP1. The result is still kConfFailed and not
    // kConfNotFound, because a missing configuration is noticed before any lookup.
    EXPECT_EQ(CONF(zor_delupnode)("UP1"), kConfFailed);
    // Saving nothing would empty the file.
    const std::string before = ReadFile(Conf());
    EXPECT_EQ(CONF(zor_closeconf)(1), kConfFailed);
    // Closing without saving is accepted even when nothing is open, so cleanup code may call it
    // without knowing the state.
    EXPECT_EQ(CONF(zor_closeconf)(0), kConfOk);
    // Read after both closes, so it covers the refused save as well as the plain close.
    EXPECT_EQ(ReadFile(Conf()), before);
}

}  // namespace
}  // namespace confapitest
