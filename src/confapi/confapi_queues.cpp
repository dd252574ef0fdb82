// Receive, publish and subscription queues, and cluster queues.
#include "confapi/confapi.h"
#include "confapi/confapi_checks.h"
#include "confapi/confapi_convert.h"
#include "confapi/confapi_family.h"

namespace {

// This lookup and the next two each search their own list. The duplicate tests of the add calls
// therefore do not notice a name that is already used by a queue of another kind.
std::int32_t FindRcvQ(std::string_view name) { return FindNamed(RecvQueues(), &RecvQueueRecord::QueRcvName, name); }
std::int32_t FindPubQ(std::string_view name) { return FindNamed(PubQueues(), &PubQueueRecord::QuePubName, name); }
std::int32_t FindSubQ(std::string_view name) { return FindNamed(SubQueues(), &SubQueueRecord::QueSubName, name); }
std::int32_t FindCluster(std::string_view name) {
    return FindNamed(ClusterQueues(), &ClusterQueueRecord::ClusterName, name);
}

// Receive queues pass CheckConfRcvQ as well as the file form test; publish and subscription queues
// have the file form test alone.
bool BuildRcvQ(RecvQueueRecord& record, const ConfRcvQ& queue) {
    return ConvertIn(record, queue) && CheckConfRcvQ(record) == 0 && CheckFileForm(kRecvQueueType, &record) == 0;
}

bool BuildPubQ(PubQueueRecord& record, const ConfPubSubQ& queue) {
    return ConvertIn(record, queue) && CheckFileForm(kPubQueueType, &record) == 0;
}

bool BuildSubQ(SubQueueRecord& record, const ConfPubSubQ& queue) {
    return ConvertIn(record, queue) && CheckFileForm(kSubQueueType, &record) == 0;
}

// A cluster member names its cluster, its queue and the node it lies on.
bool ClusterComplete(const ConfCluster& cluster) {
    // One empty name is enough to fail: a cluster with ClusterName and QueueName filled in but no
    // QueueLocate is incomplete.
    return !FieldView(cluster.ClusterName).empty() && !FieldView(cluster.QueueName).empty() &&
           !FieldView(cluster.QueueLocate).empty();
}

// Does not look at empty names itself. zor_addcluster tests them before it appends, and the set
// path does so in BuildSetCluster, so a new caller has to make that test too.
bool BuildCluster(ClusterQueueRecord& record, const ConfCluster& cluster) {
    return ConvertIn(record, cluster) && CheckFileForm(kClusterQueueType, &record) == 0;
}

// Set tests the names after the lookup, with the other checks.
bool BuildSetCluster(ClusterQueueRecord& record, const ConfCluster& cluster) {
    return ClusterComplete(cluster) && BuildCluster(record, cluster);
}

}  // namespace

extern "C" {

// --- receive queues ---------------------------------------------------------

ConfApiResult zor_getrcvq(ConfRcvQ* queue) {
    return GetByKey(queue, &ConfRcvQ::QueRcvName, RecvQueues, &RecvQueueRecord::QueRcvName);
}

ConfApiResult zor_addrcvq(const ConfRcvQ* queue) {
    if (!Usable(queue)) return kConfFailed;
    // The receive, publish and subscription adds compare the same ReceivingQueues() figure with
    // the same RecvQueNum. The three kinds thus draw on one limit instead of having one each.
    if (Full(ReceivingQueues(), CfgSystem()->RecvQueNum)) return kConfFull;
    // A QuePrgNo of 0 or below skips the program test. A positive number must satisfy
    // IsTrigProgram, so the program has to be added before the queue that names it.
    if (queue->QuePrgNo > 0 && !IsTrigProgram(queue->QuePrgNo)) return kConfInvalid;
    if (FindRcvQ(FieldView(queue->QueRcvName)) >= 0) return kConfExists;
    return AppendRecord<RecvQueueRecord>(Config().RecvQueue,
                                         [&](RecvQueueRecord& r) { return BuildRcvQ(r, *queue); });
}

ConfApiResult zor_delrcvq(const char* name) {
    return DeleteByName(name, &NodeConfig::RecvQueue, RecvQueues, &RecvQueueRecord::QueRcvName);
}

// QueRcvName selects the record to change, so the name itself cannot be changed by this call.
ConfApiResult zor_setrcvq(const ConfRcvQ* queue) {
    return SetByKey(queue, &ConfRcvQ::QueRcvName, RecvQueues, &RecvQueueRecord::QueRcvName, BuildRcvQ);
}

// --- publish queues ---------------------------------------------------------

ConfApiResult zor_getpubq(ConfPubSubQ* queue) {
    // ConfPubSubQ serves two kinds of queue and has no field that tells them apart. The call
    // decides: this one searches the publish queues, and a subscription queue of the same name is
    // not looked at.
    return GetByKey(queue, &ConfPubSubQ::Name, PubQueues, &PubQueueRecord::QuePubName);
}

ConfApiResult zor_addpubq(const ConfPubSubQ* queue) {
    if (!Usable(queue)) return kConfFailed;
    if (Full(ReceivingQueues(), CfgSystem()->RecvQueNum)) return kConfFull;
    if (FindPubQ(FieldView(queue->Name)) >= 0) return kConfExists;
    return AppendRecord<PubQueueRecord>(Config().PubQueue, [&](PubQueueRecord& r) { return BuildPubQ(r, *queue); });
}

ConfApiResult zor_delpubq(const char* name) {
    return DeleteByName(name, &NodeConfig::PubQueue, PubQueues, &PubQueueRecord::QuePubName);
}

ConfApiResult zor_setpubq(const ConfPubSubQ* queue) {
    return SetByKey(queue, &ConfPubSubQ::Name, PubQueues, &PubQueueRecord::QuePubName, BuildPubQ);
}

// --- subscription queues ----------------------------------------------------

ConfApiResult zor_getsubq(ConfPubSubQ* queue) {
    return GetByKey(queue, &ConfPubSubQ::Name, SubQueues, &SubQueueRecord::QueSubName);
}

ConfApiResult zor_addsubq(const ConfPubSubQ* queue) {
    if (!Usable(queue)) return kConfFailed;
    if (Full(ReceivingQueues(), CfgSystem()->RecvQueNum)) return kConfFull;
    if (FindSubQ(FieldView(queue->Name)) >= 0) return kConfExists;
    return AppendRecord<SubQueueRecord>(Config().SubQueue, [&](SubQueueRecord& r) { return BuildSubQ(r, *queue); });
}

ConfApiResult zor_delsubq(const char* name) {
    return DeleteByName(name, &NodeConfig::SubQueue, SubQueues, &SubQueueRecord::QueSubName);
}

ConfApiResult zor_setsubq(const ConfPubSubQ* queue) {
    return SetByKey(queue, &ConfPubSubQ::Name, SubQueues, &SubQueueRecord::QueSubName, BuildSubQ);
}

// --- cluster queues ---------------------------------------------------------

ConfApiResult zor_getcluster(ConfCluster* cluster) {
    return GetByKey(cluster, &ConfCluster::ClusterName, ClusterQueues, &ClusterQueueRecord::ClusterName);
}

ConfApiResult zor_addcluster(const ConfCluster* cluster) {
    if (!Usable(cluster)) return kConfFailed;
    // The key is looked up before completeness is tested. A taken ClusterName with an empty
    // QueueName gives kConfExists; the same record under a free name gives kConfInvalid. Since
    // ClusterName alone is compared, a second record under one cluster name is refused even if its
    // queue or node differs.
    if (FindCluster(FieldView(cluster->ClusterName)) >= 0) return kConfExists;
    if (!ClusterComplete(*cluster)) return kConfInvalid;
    return AppendRecord<ClusterQueueRecord>(Config().ClusterQueue,
                                            [&](ClusterQueueRecord& r) { return BuildCluster(r, *cluster); });
}

ConfApiResult zor_delcluster(const char* name) {
    return DeleteByName(name, &NodeConfig::ClusterQueue, ClusterQueues, &ClusterQueueRecord::ClusterName);
}

ConfApiResult zor_setcluster(const ConfCluster* cluster) {
    // Passes BuildSetCluster, not BuildCluster, because this path has no completeness test of its
    // own ahead of the build.
    return SetByKey(cluster, &ConfCluster::ClusterName, ClusterQueues, &ClusterQueueRecord::ClusterName,
                    BuildSetCluster);
}

}  // extern "C"
