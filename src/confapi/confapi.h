// The calls of Zorconfapi: open a node's text configuration KeshUser.Conf,
// read, add, change and delete its records through the Conf* records, and
// save or discard the changes. One configuration per process; callers
// serialise their calls. Every call returns a ConfApiResult.
//
// While no configuration is open, every call but the init calls and
// zor_openconf returns kConfFailed (zor_closeconf with a flag other than 1
// returns kConfOk).
#pragma once

#include <cstdint>

#include "confapi/confapi_records.h"

extern "C" {

// Loads KeshUser.Conf of ZORCONFDIR. kConfFailed: bad environment or the file
// cannot be opened; kConfNotFound: the file has errors, or a configuration is
// open already (it stays open, its changes kept).
ConfApiResult zor_openconf();
// Flag 1 checks the configuration as the node would and saves it (the file
// is replaced in one step, keeping its owner and mode) and releases; a
// configuration the node would refuse is not saved, the refusal code
// (kConfFull, kConfReferenced, kConfInvalid) is returned and the
// configuration stays open with its edits. Any other flag releases without
// saving.
ConfApiResult zor_closeconf(std::int32_t saveFlag);

// Init calls fill the record with the API defaults and the key.
ConfApiResult zor_initsys(ConfSys* sys);
ConfApiResult zor_initselfnode(ConfSelfNode* self);
ConfApiResult zor_initupnode(ConfUpNode* node, const char* name);
ConfApiResult zor_initdnnode(ConfDnNode* node, const char* name);
ConfApiResult zor_initroute(ConfRoute* route, const char* name);
ConfApiResult zor_initsndq(ConfSndQ* queue, const char* name);
ConfApiResult zor_initrcvq(ConfRcvQ* queue, const char* name);
ConfApiResult zor_initprg(ConfPrg* program, std::int32_t programNo);
ConfApiResult zor_initcluster(ConfCluster* cluster, const char* name);
ConfApiResult zor_initpubsub(ConfPubSub* pubsub);
ConfApiResult zor_initpubq(ConfPubSubQ* queue, const char* name);
ConfApiResult zor_initsubq(ConfPubSubQ* queue, const char* name);  // the same routine
ConfApiResult zor_inittopic(ConfTopic* topic, const char* name);

ConfApiResult zor_getsys(ConfSys* sys);
ConfApiResult zor_setsys(const ConfSys* sys);
ConfApiResult zor_getselfnode(ConfSelfNode* self);
ConfApiResult zor_setselfnode(const ConfSelfNode* self);

ConfApiResult zor_getupnode(ConfUpNode* node);
ConfApiResult zor_addupnode(const ConfUpNode* node);
ConfApiResult zor_delupnode(const char* name);
ConfApiResult zor_setupnode(const ConfUpNode* node);

ConfApiResult zor_getdnnode(ConfDnNode* node);
ConfApiResult zor_adddnnode(const ConfDnNode* node);
ConfApiResult zor_deldnnode(const char* name);
ConfApiResult zor_setdnnode(const ConfDnNode* node);

ConfApiResult zor_getroute(ConfRoute* route);
ConfApiResult zor_addroute(const ConfRoute* route);
ConfApiResult zor_delroute(const char* name);
ConfApiResult zor_setroute(const ConfRoute* route);

ConfApiResult zor_getsndq(ConfSndQ* queue);
ConfApiResult zor_addsndq(const ConfSndQ* queue);
ConfApiResult zor_delsndq(const char* name);
ConfApiResult zor_setsndq(const ConfSndQ* queue);
ConfApiResult zor_getsndq_prior(const char* name, PriorRecord* prior);
ConfApiResult zor_setsndq_prior(const char* name, const PriorRecord* prior);

ConfApiResult zor_getrcvq(ConfRcvQ* queue);
ConfApiResult zor_addrcvq(const ConfRcvQ* queue);
ConfApiResult zor_delrcvq(const char* name);
ConfApiResult zor_setrcvq(const ConfRcvQ* queue);

ConfApiResult zor_getprg(ConfPrg* program);
ConfApiResult zor_addprg(const ConfPrg* program);
ConfApiResult zor_delprg(const std::int32_t* programNo);
ConfApiResult zor_setprg(const ConfPrg* program);

ConfApiResult zor_getcluster(ConfCluster* cluster);
ConfApiResult zor_addcluster(const ConfCluster* cluster);
ConfApiResult zor_delcluster(const char* name);
ConfApiResult zor_setcluster(const ConfCluster* cluster);

ConfApiResult zor_getpubsub(ConfPubSub* pubsub);
ConfApiResult zor_setpubsub(const ConfPubSub* pubsub);

ConfApiResult zor_getpubq(ConfPubSubQ* queue);
ConfApiResult zor_addpubq(const ConfPubSubQ* queue);
ConfApiResult zor_delpubq(const char* name);
ConfApiResult zor_setpubq(const ConfPubSubQ* queue);

ConfApiResult zor_getsubq(ConfPubSubQ* queue);
ConfApiResult zor_addsubq(const ConfPubSubQ* queue);
ConfApiResult zor_delsubq(const char* name);
ConfApiResult zor_setsubq(const ConfPubSubQ* queue);

ConfApiResult zor_addtopic(const ConfTopic* topic);
ConfApiResult zor_deltopic(const char* name);

}  // extern "C"
