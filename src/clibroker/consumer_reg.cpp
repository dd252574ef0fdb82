/*
 * Hands out registration ids for JMS consumers from a fixed table of items, each pointing at a
 * configured queue or topic and, for a topic, at a durable or non-durable subscription record.
 * Registering finds the destination, takes free entries, subscribes in the kernel and links item
 * and record last; a step that fails gives back the entries taken before it. Changes to the set of
 * durable subscriptions are also written to their file. The public methods take the lock once and
 * the private helpers rely on it being held, so a helper must not call a public method. Init has
 * to run first, since it supplies the destinations.
 */
#include "clibroker/consumer_reg.h"

#include <cstring>

#include "clibroker/clilog.h"
#include "clibroker/fixed_text.h"
#include "clibroker/jms_conf.h"
#include "node/env.h"

namespace {

// Returns -1 so that a caller can log and fail in one statement. Some failures call it twice:
// first with the cause, such as a full table, then with the operation that failed because of it.
int Refused(int code, const char* text) {
    CliErrHere(code);
    CliErrLog("%s", text);
    return -1;
}

// Durable is left as it is: it belongs to the table the record sits in, and KernelSubscribe and
// FreeItem read it after a record has been reused.
void ClearSub(JmsSubRecord& r) {
    r.SubId = {};
    std::memset(r.SubName, 0, sizeof r.SubName);
    std::memset(r.TopicName, 0, sizeof r.TopicName);
    r.InUse = 0;
    r.Active = 0;
    r.RegId = -1;
}

}  // namespace

// Replaces all state, so earlier registrations are forgotten without a kernel unsubscribe. The
// result is that of reading the durable file; the other members are already replaced when that
// fails.
int ConsumerRegistry::Init(std::vector<JmsQueueRecord> queues, std::vector<JmsTopicRecord> topics, std::string duraPath) {
    const std::lock_guard hold(lock_);
    queues_ = std::move(queues);
    topics_ = std::move(topics);
    duraPath_ = std::move(duraPath);
    items_ = {};
    for (int i = 0; i < kDuraSubCount; ++i) nonDurable_[static_cast<std::size_t>(i)] = FreeSubRecord(i, 0);
    return ReadSubMap(duraPath_, durable_);
}

// Gives the lowest free id, so ids are reused: with 0, 1 and 2 taken and 1 freed, the next
// consumer gets 1. The item is reset first, leaving destination and subIndex at -1 until they are
// set.
int ConsumerRegistry::TakeItem() {
    for (int i = 0; i < kRegItemCount; ++i) {
        Item& item = items_[static_cast<std::size_t>(i)];
        if (!item.inUse) {
            item = Item{};
            item.inUse = true;
            return i;
        }
    }
    return -1;
}

// Only reserves a record in memory; the kernel subscription and the names come later. The caller
// must free it again if a later step fails.
int ConsumerRegistry::TakeSub(bool durable) {
    DuraSubTable& table = durable ? durable_ : nonDurable_;
    for (int i = 0; i < kDuraSubCount; ++i) {
        JmsSubRecord& r = table[static_cast<std::size_t>(i)];
        if (r.InUse == 0) {
            ClearSub(r);
            r.InUse = 1;
            // Both tables share one index range: durable record 3 is 3, non-durable record 3 is
            // 1003.
            return durable ? i : kNonDuraBase + i;
        }
    }
    return -1;
}

// Undoes the numbering of TakeSub, so 1003 leads to nonDurable_[3]. There is no range check: the
// index must come from TakeSub or FindDurable, not the -1 of a queue item.
JmsSubRecord& ConsumerRegistry::Sub(int subIndex) {
    return subIndex >= kNonDuraBase ? nonDurable_[static_cast<std::size_t>(subIndex - kNonDuraBase)]
                                    : durable_[static_cast<std::size_t>(subIndex)];
}

// Touches memory only. Kernel and file are the caller's business, and a kernel unsubscribe must
// come before this, as it needs the topic name and SubId erased here.
void ConsumerRegistry::FreeSub(int subIndex) { ClearSub(Sub(subIndex)); }

// The position found is stored in items and used later as an index, so queues_ must keep its order
// while registrations exist. The same holds for topics_.
int ConsumerRegistry::FindQueue(std::string_view name) const {
    for (std::size_t i = 0; i < queues_.size(); ++i)
        if (name == queues_[i].JmsQueueName) return static_cast<int>(i);
    return -1;
}

int ConsumerRegistry::FindTopic(std::string_view name) const {
    for (std::size_t i = 0; i < topics_.size(); ++i)
        if (name == topics_[i].JmsTopicName) return static_cast<int>(i);
    return -1;
}

int ConsumerRegistry::FindDurable(std::string_view name) const {
    // Names are compared only up to the length a record can hold, so two long names that agree
    // that far mean the same subscription.
    const std::string_view wanted = name.substr(0, kSubNameSize - 1);
    for (int i = 0; i < kDuraSubCount; ++i) {
        const JmsSubRecord& r = durable_[static_cast<std::size_t>(i)];
        if (r.InUse == 1 && wanted == r.SubName) return i;
    }
    return -1;
}

// The kernel's id goes straight into the record, so the record must be taken before this call and,
// for a durable one, saved after it.
int ConsumerRegistry::KernelSubscribe(int topic, int subIndex, SubscriptionKernel& kernel) {
    JmsSubRecord& r = Sub(subIndex);
    return kernel.Subscribe(topics_[static_cast<std::size_t>(topic)], r.Durable == 1, &r.SubId);
}

// The record holds a topic name, not an index, so the topic is looked up again. If it is no longer
// configured the result is -1 and the kernel is not called.
int ConsumerRegistry::KernelUnsubscribe(const JmsSubRecord& record, SubscriptionKernel& kernel) {
    const int topic = FindTopic(record.TopicName);
    if (topic < 0) return -1;
    return kernel.Unsubscribe(topics_[static_cast<std::size_t>(topic)], record.SubId);
}

int ConsumerRegistry::SaveDurable(const char* what) { return WriteSubMap(duraPath_, durable_, what); }

// The last step of a topic registration, with nothing left that can fail, so it always returns 0
// and callers pass that on. Item and record then point at each other through subIndex and RegId.
int ConsumerRegistry::Attach(int id, int topic, int subIndex, const ConsumerFields& fields) {
    Item& item = items_[static_cast<std::size_t>(id)];
    item.destination = topic;
    item.kind = kConsumerTopic;
    item.subIndex = subIndex;
    item.flag = fields.flag;
    item.selector = fields.selector;
    JmsSubRecord& r = Sub(subIndex);
    CopyField(r.TopicName, fields.destination);
    // From here on a second consumer on the same durable subscription is refused, and so is
    // Unsubscribe, until FreeItem resets it.
    r.Active = 1;
    r.RegId = id;
    return 0;
}

// Sets *id only on success. The lock is held across the kernel calls, so other registry operations
// wait for them.
int ConsumerRegistry::Regist(const ConsumerFields& fields, SubscriptionKernel& kernel, int* id) {
    const std::lock_guard hold(lock_);
    // An unknown kind ends up as -1 and is refused like a name that is not configured.
    const int dest = fields.kind == kConsumerQueue ? FindQueue(fields.destination)
                     : fields.kind == kConsumerTopic ? FindTopic(fields.destination)
                                                     : -1;
    if (dest < 0) {
        CliErrHere(kRegErrNoDest);
        CliErrLog("Receive Queue or Topic [%s] doesn't exists", fields.destination.c_str());
        return -1;
    }
    // A queue consumer needs no subscription: subIndex stays -1, which later tells FreeItem there
    // is no record to release.
    if (fields.kind == kConsumerQueue) {
        const int item = TakeItem();
        if (item < 0) return Refused(kRegErrFull, "MsgConsumReg_AllocRegItem failed; there is no free regist item");
        Item& it = items_[static_cast<std::size_t>(item)];
        it.destination = dest;
        it.kind = kConsumerQueue;
        it.flag = fields.flag;
        it.selector = fields.selector;
        *id = item;
        return 0;
    }
    if (!fields.subscription.empty()) return RegistDurable(fields, dest, kernel, id);

    const int item = TakeItem();
    if (item < 0) {
        Refused(kRegErrFull, "MsgConsumReg_AllocRegItem failed; there is no free regist item");
        return Refused(kRegErrCreate, "MsgConsumReg_Regist: Cann't create a new subscriber");
    }
    const int sub = TakeSub(false);
    if (sub < 0) {
        items_[static_cast<std::size_t>(item)] = Item{};
        Refused(kRegErrFull, "NonDuraSubReg_AllocRegItem failed; there is no free regist item");
        return Refused(kRegErrCreate, "MsgConsumReg_Regist: Cann't create a new subscription");
    }
    // Nothing exists in the kernel when this fails, so giving back record and item is enough.
    if (KernelSubscribe(dest, sub, kernel) != 0) {
        FreeSub(sub);
        items_[static_cast<std::size_t>(item)] = Item{};
        return Refused(kRegErrChange, "MsgConsumReg_Regist: Cann't create new subcription");
    }
    *id = item;
    return Attach(item, dest, sub, fields);
}

// Three cases: a new name creates a subscription, a known name on the same topic is taken over,
// and a known name on another topic is moved. The caller holds the lock and has resolved the
// topic.
int ConsumerRegistry::RegistDurable(const ConsumerFields& fields, int topic, SubscriptionKernel& kernel, int* id) {
    const int existing = FindDurable(fields.subscription);
    // An active subscription is refused before anything is taken, so there is nothing to give
    // back.
    if (existing >= 0 && durable_[static_cast<std::size_t>(existing)].Active == 1)
        return fields.destination == durable_[static_cast<std::size_t>(existing)].TopicName
                   ? Refused(kRegErrSameSub, "MsgConsumReg_Regist: the subscriber with same subcription already exist")
                   : Refused(kRegErrActive,
                             "MsgConsumReg_Regist: Forbid change subscription because a active consumer associate it");
    const int item = TakeItem();
    if (item < 0) {
        Refused(kRegErrFull, "MsgConsumReg_AllocRegItem failed; there is no free regist item");
        return Refused(existing < 0 ? kRegErrCreate : kRegErrChange, "MsgConsumReg_Regist: Cann't create a new subscriber");
    }
    const auto dropItem = [&] { items_[static_cast<std::size_t>(item)] = Item{}; };
    // Reconnecting to the same topic keeps the kernel subscription and its SubId, so neither the
    // kernel nor the file is touched.
    if (existing >= 0 && fields.destination == durable_[static_cast<std::size_t>(existing)].TopicName) {
        *id = item;
        return Attach(item, topic, existing, fields);
    }
    // A move takes the new record while the old one still holds its own. With the durable table
    // full it is therefore refused, and the old subscription stays intact.
    const int sub = TakeSub(true);
    if (sub < 0) {
        dropItem();
        Refused(kRegErrDuraFull, "DuraSubReg_AllocRegItem failed; there is no free regist item");
        return Refused(existing < 0 ? kRegErrCreate : kRegErrChange, "MsgConsumReg_Regist: Cann't create a new subscription");
    }
    // Releases only the new record and the item. A subscription already removed by a move is not
    // brought back.
    const auto dropBoth = [&](const char* text) {
        FreeSub(sub);
        dropItem();
        return Refused(kRegErrChange, text);
    };
    if (existing >= 0) {
        // The subscription moves to the new topic: the old one goes first.
        if (KernelUnsubscribe(durable_[static_cast<std::size_t>(existing)], kernel) != 0)
            return dropBoth("MsgConsumReg_Regist: Cann't delete old subscription");
        // After the kernel call, which needs the contents of this record. From here on only the
        // sign of existing is used, to choose the error text.
        FreeSub(existing);
        if (SaveDurable("DeleteSubMapItem") != 0)
            return dropBoth(
                "MsgConsumReg_Regist: Already delete sub from zor ,but JmsDuraSubInfo cann't keep up with the change. "
                "Maybe next receive message operation will be failed");
    }
    if (KernelSubscribe(topic, sub, kernel) != 0)
        return dropBoth(existing < 0 ? "MsgConsumReg_Regist: Cann't create new subcription"
                                     : "MsgConsumReg_Regist: Delete old subcription but cann't create new subcription");
    JmsSubRecord& r = durable_[static_cast<std::size_t>(sub)];
    CopyField(r.SubName, fields.subscription);
    CopyField(r.TopicName, fields.destination);
    // The names are filled in before saving, so that they reach the file. TopicName is needed on
    // failure too: KernelUnsubscribe finds the topic by it, before dropBoth clears the record.
    if (SaveDurable("AddSubMapItem") != 0) {
        KernelUnsubscribe(r, kernel);
        return dropBoth("MsgConsumReg_Regist: Cann't create new subcription");
    }
    *id = item;
    return Attach(item, topic, sub, fields);
}

void ConsumerRegistry::FreeItem(int id, SubscriptionKernel& kernel) {
    Item& item = items_[static_cast<std::size_t>(id)];
    if (item.destination >= 0 && item.subIndex >= 0) {
        JmsSubRecord& r = Sub(item.subIndex);
        // A non-durable subscription ends with its consumer. The kernel's result is not looked at,
        // so the local entries are released either way. A durable record keeps its name and SubId
        // and only becomes inactive, ready for a later Regist.
        if (r.Durable == 0) {
            KernelUnsubscribe(r, kernel);
            FreeSub(item.subIndex);
        }
        r.Active = 0;
        r.RegId = -1;
    }
    item = Item{};
}

int ConsumerRegistry::Unregist(int id, SubscriptionKernel& kernel) {
    const std::lock_guard hold(lock_);
    // The range test comes first because the id is used as an index in the last condition.
    if (id < 0 || id >= kRegItemCount || !items_[static_cast<std::size_t>(id)].inUse) {
        CliErrHere(kRegErrNotRegistered);
        CliErrLog("MsgConsumReg_Unregist: registid[%d] hasn't been registered", id);
        return -1;
    }
    FreeItem(id, kernel);
    return 0;
}

int ConsumerRegistry::Unsubscribe(std::string_view name, SubscriptionKernel& kernel) {
    const std::lock_guard hold(lock_);
    const int sub = FindDurable(name);
    if (sub < 0) {
        CliErrHere(kRegErrUnsub);
        // A string_view need not end in a zero byte, so its length is passed along with the
        // pointer.
        CliErrLog("DuraSubReg_Unsubscribe: The subscription is not existent, subscription name=%.*s",
                  static_cast<int>(name.size()), name.data());
        return -1;
    }
    JmsSubRecord& r = durable_[static_cast<std::size_t>(sub)];
    if (r.Active == 1)
        return Refused(kRegErrActive,
                       "DuraSubReg_Unsubscribe: Forbid delete subscription because a active consumer associate it");
    // A kernel failure leaves the record as it was, so the call can be repeated. If the save below
    // fails, the subscription is already gone from kernel and memory.
    if (KernelUnsubscribe(r, kernel) != 0) return Refused(kRegErrUnsub, "DuraSubReg_Unsubscribe: Cann't delete sub from ZOR");
    FreeSub(sub);
    if (SaveDurable("DeleteSubMapItem") != 0)
        return Refused(kRegErrUnsub,
                       "DuraSubReg_Unsubscribe: Already delete sub from zor ,but JmsDuraSubInfo cann't keep up with the "
                       "change. Maybe next receive message operation will be failed");
    return 0;
}

// Returns copies, so the caller can go on using the target after the lock is released, even if the
// consumer is unregistered meanwhile.
std::optional<ConsumerTarget> ConsumerRegistry::Target(int id) const {
    const std::lock_guard hold(lock_);
    if (id < 0 || id >= kRegItemCount) {
        CliErrHere(kRegErrLock);
        CliErrLog("MsgConsumReg_IsFirst: nRegistId(%d) out of range(0--%d)", id, kRegItemCount - 1);
        return std::nullopt;
    }
    const Item& item = items_[static_cast<std::size_t>(id)];
    if (!item.inUse || item.destination < 0) {
        CliErrHere(kRegErrNoDest);
        CliErrLog("the consumer has already unregisted: nRegistId=%d", id);
        return std::nullopt;
    }
    ConsumerTarget target;
    target.kind = item.kind;
    if (item.kind == kConsumerQueue) {
        target.queue = queues_[static_cast<std::size_t>(item.destination)];
    } else {
        target.topic = topics_[static_cast<std::size_t>(item.destination)];
        // Repeats the index split of Sub, which cannot be called from a const method.
        target.subId = item.subIndex >= kNonDuraBase ? nonDurable_[static_cast<std::size_t>(item.subIndex - kNonDuraBase)].SubId
                                                     : durable_[static_cast<std::size_t>(item.subIndex)].SubId;
    }
    return target;
}

DuraSubTable ConsumerRegistry::DurableRecords() const {
    const std::lock_guard hold(lock_);
    return durable_;
}

ConsumerRegistry& Consumers() {
    // Built on the first call; the language makes that initialisation safe when several threads
    // arrive at once.
    static ConsumerRegistry registry;
    return registry;
}

int ConsumerRegistry_Init(const std::string& msgDir) {
    std::vector<JmsQueueRecord> queues;
    std::vector<JmsTopicRecord> topics;
    const int queueCount = JmsQueConf_GetNum(kJmsQueueRecv);
    const int topicCount = JmsTopicConf_GetNum();
    // Fails only when both counts are negative. A single negative count makes its loop run zero
    // times, so the registry simply has no destinations of that kind.
    if (queueCount < 0 && topicCount < 0) return Refused(kRegErrConf, "MsgConsumReg_GetDestueNum failed");
    for (int i = 0; i < queueCount; ++i) {
        JmsQueueRecord& q = queues.emplace_back();
        if (JmsQueConf_GetByIndex(i, kJmsQueueRecv, &q) != 0) {
            CliErrHere(kRegErrConf);
            CliErrLog("MsgConsumReg_GetDESTConf(%d) failed", i);
            return -1;
        }
    }
    for (int i = 0; i < topicCount; ++i) {
        JmsTopicRecord& t = topics.emplace_back();
        if (JmsTopicConf_GetByIndex(i, &t) != 0) {
            CliErrHere(kRegErrConf);
            CliErrLog("MsgConsumReg_GetTopicConf(%d) failed", i);
            return -1;
        }
    }
    // Reached only when each record was read, so a configuration error leaves the registry as it
    // was.
    return Consumers().Init(std::move(queues), std::move(topics), JoinPath(msgDir, kDuraSubFileName));
}
