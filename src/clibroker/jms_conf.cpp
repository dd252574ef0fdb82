/*
 * Lays out one memory block as a header, the queues, the topics and the JNDI slots, and serves
 * lookups and changes on it through g_part. JmsConf_Init copies the loaded configuration in,
 * groups the queues by type and moves slots from the free list to the list of their JndiType. Adds
 * and deletes then work on those lists under 'W' and set Changed, and Jndi_FlushConf copies the
 * lists back to the configuration records and the files. Lists link slots by index, so the links
 * do not depend on where the block is mapped.
 */
#include "clibroker/jms_conf.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "clibroker/cipc.h"
#include "clibroker/clilog.h"
#include "clibroker/jms_conf_files.h"
#include "clibroker/jms_conf_texts.h"
#include "config/clibroker_schema.h"
#include "node/env.h"

namespace {

using namespace jms_conf_texts;

constexpr int kJndiTypes = 3;
constexpr char kJndiLockId = 'W';

// The part as this process sees it, and what the broker keeps beside it.
struct PartState {
    JmsConfHeader* Header = nullptr;
    JmsQueueRecord* Queues = nullptr;
    int QueueCount = 0;
    JmsTopicRecord* Topics = nullptr;
    int TopicCount = 0;
    JndiSlot* Slots = nullptr;
    int SlotCount = 0;
    int FirstOfType[2] = {0, 0};  // index of the first queue of each JmsQueueType
    int CountOfType[2] = {0, 0};
    bool Changed = false;         // the JNDI lists differ from the files (under 'W')
    // -1 means that no semaphore set exists, which JmsConf_Close tests before removing it.
    int LockSet = -1;
};

PartState g_part;

// Rounds up to a multiple of 8: 8 stays 8, 13 becomes 16.
constexpr int64_t Align8(int64_t n) { return (n + 7) & ~int64_t{7}; }

template <std::size_t N>
bool SameField(const char (&a)[N], const char (&b)[N]) {
    // Compares up to the first NUL, so bytes left behind it do not make two names differ. A field
    // without a NUL is compared over all N bytes.
    return std::strncmp(a, b, N) == 0;
}

template <std::size_t N>
bool Terminated(const char (&field)[N]) {
    return std::memchr(field, '\0', N) != nullptr;
}

// The larger of the two, so that a configured number that is too low still leaves room for the
// records already in the files. Anonymous records need slots as well and can still use them up.
int SlotCountFor(const CliBrokerSystem& sys) {
    return std::max<int>(sys.JndiRecNum, static_cast<int>(CfgJndiRecords().size()));
}

// The record as a slot holds it: the padding zeroed.
JndiRecord Clean(const JndiRecord& record) {
    JndiRecord clean{};
    clean.JndiType = record.JndiType;
    std::memcpy(clean.NickName, record.NickName, sizeof clean.NickName);
    std::memcpy(clean.Content, record.Content, sizeof clean.Content);
    return clean;
}

int Full(const char* text) {
    CliErrHere(kJmsErrJndiFull);
    CliErrLog("%s", text);
    return -1;
}

// Moves a slot from the free list to the tail of its type's list and returns its index, or -1 when
// none is free. JndiType indexes Types unchecked, so it must be within 0..2 here.
int AddSlot(const JndiRecord& record, const char* fullText) {
    const int slot = DoubleLinkRemoveHead(g_part.Slots, &g_part.Header->FreeSlots);
    if (slot < 0) return Full(fullText);
    g_part.Slots[slot].Record = Clean(record);
    DoubleLinkAddToTail(g_part.Slots, &g_part.Header->Types[record.JndiType], slot);
    return slot;
}

// The caller must pass the type whose list holds the slot, since the head of that list is updated
// with it. The record is zeroed before the slot becomes free again.
void FreeSlot(int type, int slot) {
    DoubleLinkRemoveByIndex(g_part.Slots, &g_part.Header->Types[type], slot);
    std::memset(&g_part.Slots[slot].Record, 0, sizeof(JndiRecord));
    DoubleLinkAddToTail(g_part.Slots, &g_part.Header->FreeSlots, slot);
}

template <class Visit>
void ForEachSlot(int type, Visit visit) {
    LinkHead& list = g_part.Header->Types[type];
    // The next slot is looked up after visit returns, so visit must not move the current slot to
    // another list: the walk would follow that list's links. Jndi_DelConf therefore frees its slot
    // outside the walk.
    for (int slot = list.Head; slot >= 0; slot = DoubleLinkGetNextNode(g_part.Slots, &list, slot))
        if (!visit(slot, g_part.Slots[slot].Record)) return;
}

// The record an add or a delete acts on: one with the same Content and the
// same NickName, else (queues and topics) the destination's anonymous one.
int FindSlot(const JndiRecord& wanted) {
    int exact = kNoLink;
    int anonymous = kNoLink;
    ForEachSlot(wanted.JndiType, [&](int slot, const JndiRecord& record) {
        if (!SameField(record.Content, wanted.Content)) return true;
        if (SameField(record.NickName, wanted.NickName)) {
            exact = slot;
            return false;
        }
        // Only noted, not returned, because an exact match may follow later in the list. Factories
        // have no anonymous record to fall back on.
        if (wanted.JndiType != kJndiFactory && record.NickName[0] == '\0' && anonymous == kNoLink)
            anonymous = slot;
        return true;
    });
    return exact != kNoLink ? exact : anonymous;
}

bool NamesQueue(const char* name) {
    for (int i = 0; i < g_part.QueueCount; ++i)
        if (std::strncmp(g_part.Queues[i].JmsQueueName, name, kJmsNameSize) == 0) return true;
    return false;
}

bool NamesTopic(const char* name) {
    for (int i = 0; i < g_part.TopicCount; ++i)
        if (std::strncmp(g_part.Topics[i].JmsTopicName, name, kJmsTopicNameSize) == 0) return true;
    return false;
}

// A queue's name is at most 64 characters: a longer Content names none.
bool NamesDestination(const JndiRecord& record) {
    if (record.JndiType == kJndiQueue)
        return std::strlen(record.Content) < kJmsNameSize && NamesQueue(record.Content);
    if (record.JndiType == kJndiTopic) return NamesTopic(record.Content);
    // A factory has no queue or topic to be checked against.
    return true;
}

// Brings the queues of one type together, so that a type and an index within it lead straight to a
// record. With the types 1, 0, 0 the order becomes 0, 0, 1, CountOfType is {2, 1} and FirstOfType
// is {0, 2}. The order within a type may change, as the swaps are not stable.
void SortQueuesByType() {
    JmsQueueRecord* q = g_part.Queues;
    for (int i = 0; i < g_part.QueueCount; ++i)
        for (int j = i + 1; j < g_part.QueueCount; ++j)
            if (q[j].JmsQueueType < q[i].JmsQueueType) std::swap(q[i], q[j]);
    for (int type = 0; type < 2; ++type) {
        g_part.CountOfType[type] = 0;
        g_part.FirstOfType[type] = 0;
    }
    // Going downwards leaves the lowest index of each type in FirstOfType. Queues of another type
    // stay in the array but are counted nowhere, so lookups by type do not reach them.
    for (int i = g_part.QueueCount - 1; i >= 0; --i) {
        const int type = q[i].JmsQueueType;
        if (type != kJmsQueueRecv && type != kJmsQueueSend) continue;
        ++g_part.CountOfType[type];
        g_part.FirstOfType[type] = i;
    }
}

// The queues or the topics, with which of them a JNDI record speaks for.
template <class R, std::size_t N>
struct Destinations {
    R* Records;
    int Count;
    char (R::*Name)[N];
    int32_t JndiType;
    std::vector<bool> Covered;

    Destinations(R* records, int count, char (R::*name)[N], int32_t jndiType)
        : Records(records), Count(count), Name(name), JndiType(jndiType),
          Covered(static_cast<std::size_t>(count), false) {
        // Of several destinations of one name, the first speaks for all.
        for (int i = 0; i < Count; ++i)
            for (int j = 0; j < i; ++j)
                if (SameField(Records[j].*Name, Records[i].*Name)) Covered[static_cast<std::size_t>(i)] = true;
    }

    // Marks every destination of that name, including duplicates marked by the constructor.
    void Cover(const char* content) {
        for (int i = 0; i < Count; ++i)
            if (std::strncmp(Records[i].*Name, content, N) == 0) Covered[static_cast<std::size_t>(i)] = true;
    }

    // An anonymous record for each destination no record speaks for.
    int AddAnonymous() {
        for (int i = 0; i < Count; ++i) {
            if (Covered[static_cast<std::size_t>(i)]) continue;
            JndiRecord anonymous{};
            anonymous.JndiType = JndiType;
            // Copies the whole name field. Content was zeroed above, so what lies beyond the N
            // bytes stays zero.
            std::memcpy(anonymous.Content, Records[i].*Name, N);
            if (AddSlot(anonymous, "all available memory for jndi have been used over") < 0) return -1;
            g_part.Changed = true;
        }
        return 0;
    }
};

// Adds the JNDI records read from the files, and an anonymous record for
// every destination that none of them names.
int SetUpJndiLists() {
    // Needs the queues and topics in the part already, because the constructors read their names
    // to size and fill Covered.
    Destinations queues(g_part.Queues, g_part.QueueCount, &JmsQueueRecord::JmsQueueName, kJndiQueue);
    Destinations topics(g_part.Topics, g_part.TopicCount, &JmsTopicRecord::JmsTopicName, kJndiTopic);
    for (const JndiRecord& record : CfgJndiRecords()) {
        if (!NamesDestination(record)) {
            // Makes JmsConf_Init write the files again without this record.
            g_part.Changed = true;  // dropped: its destination is gone
            continue;
        }
        if (AddSlot(record, "Jndi_Init: all available memory for jndi have been used over") < 0) return -1;
        if (record.JndiType == kJndiQueue) queues.Cover(record.Content);
        else if (record.JndiType == kJndiTopic) topics.Cover(record.Content);
    }
    // The anonymous records come last, when all file records have marked their destinations;
    // earlier, a named destination would get a needless second record.
    return queues.AddAnonymous() == 0 && topics.AddAnonymous() == 0 ? 0 : -1;
}

// Refuses a record from outside that a slot could not hold as it is.
bool Acceptable(const JndiRecord* record, const char* caller) {
    // The null test has to come first. The type later indexes Types, and strlen on Content relies
    // on the NUL checked here.
    if (record && record->JndiType >= 0 && record->JndiType < kJndiTypes && Terminated(record->NickName) &&
        Terminated(record->Content))
        return true;
    CliErrHere(kJmsErrJndiType);
    CliErrLog("%s: invalid jndi type(%d)", caller, record ? record->JndiType : -1);
    return false;
}

bool LockFor(const char* caller) {
    if (Jndi_Lock() == 0) return true;
    CliErrHere(kJmsErrLock);
    CliErrLog("%s: Jndi_Lock failed", caller);
    return false;
}

}  // namespace

int64_t JmsConf_GetSize() {
    const CliBrokerSystem* sys = CfgCliBrokerSystem();
    if (!sys) {
        CliErrHere(kJmsErrConfig);
        CliErrLog("JmsConf_GetSize: sys configure doesnt' correct");
        return -1;
    }
    if (sys->JndiRecNum < 0) {
        CliErrHere(kJmsErrConfig);
        CliErrLog("configured jndi's number should not less than 0 (jndinum=%d)", sys->JndiRecNum);
        return -1;
    }
    // Must add up the same pieces, in the same rounding, as JmsConf_Init lays out. Rounding each
    // array to 8 keeps the start of the next one aligned.
    return static_cast<int64_t>(sizeof(JmsConfHeader)) +
           Align8(static_cast<int64_t>(sizeof(JmsQueueRecord)) * static_cast<int64_t>(CfgJmsQueues().size())) +
           Align8(static_cast<int64_t>(sizeof(JmsTopicRecord)) * static_cast<int64_t>(CfgJmsTopics().size())) +
           Align8(static_cast<int64_t>(sizeof(JndiSlot)) * SlotCountFor(*sys));
}

int JmsConf_Init(void* part, int64_t size) {
    // Also establishes that the system record exists, which is dereferenced below without another
    // test.
    const int64_t needed = JmsConf_GetSize();
    if (!part || needed < 0 || size < needed || !EnvChecked()) return -1;
    // One semaphore starting at 1: free, and held by one user at a time.
    const int32_t free[1] = {1};
    const int set = csem_create(Env().MsgDir.c_str(), kJndiLockId, 1, free);
    if (set < 0) {
        CliErrHere(kJmsErrSemaphore);
        CliErrLog("JmsConf_Init: csem_create(%s,%c) failed", Env().MsgDir.c_str(), kJndiLockId);
        return -1;
    }
    auto* bytes = static_cast<std::byte*>(part);
    // Clears only the needed bytes; a larger block keeps its remainder untouched.
    std::memset(bytes, 0, static_cast<std::size_t>(needed));
    g_part = PartState{};
    g_part.LockSet = set;
    g_part.Header = reinterpret_cast<JmsConfHeader*>(bytes);
    g_part.QueueCount = static_cast<int>(CfgJmsQueues().size());
    g_part.TopicCount = static_cast<int>(CfgJmsTopics().size());
    g_part.SlotCount = SlotCountFor(*CfgCliBrokerSystem());
    // Each array starts where the rounded size of the one before ends, so the order here fixes the
    // layout.
    int64_t at = sizeof(JmsConfHeader);
    g_part.Queues = reinterpret_cast<JmsQueueRecord*>(bytes + at);
    at += Align8(static_cast<int64_t>(sizeof(JmsQueueRecord)) * g_part.QueueCount);
    g_part.Topics = reinterpret_cast<JmsTopicRecord*>(bytes + at);
    at += Align8(static_cast<int64_t>(sizeof(JmsTopicRecord)) * g_part.TopicCount);
    g_part.Slots = reinterpret_cast<JndiSlot*>(bytes + at);

    LinkHeadInit(&g_part.Header->FreeSlots, g_part.SlotCount, sizeof(JndiSlot), 0);
    for (LinkHead& list : g_part.Header->Types) LinkHeadInit(&list, g_part.SlotCount, sizeof(JndiSlot), 0);
    // Every slot starts out free, in index order, so the first record added takes slot 0.
    for (int slot = 0; slot < g_part.SlotCount; ++slot)
        DoubleLinkAddToTail(g_part.Slots, &g_part.Header->FreeSlots, slot);

    if (g_part.QueueCount > 0)
        std::memcpy(g_part.Queues, CfgJmsQueues().data(), CfgJmsQueues().size_bytes());
    // Has to follow the copy, as it sorts the part's queues and leaves the loaded configuration in
    // its own order.
    SortQueuesByType();
    if (g_part.TopicCount > 0)
        std::memcpy(g_part.Topics, CfgJmsTopics().data(), CfgJmsTopics().size_bytes());

    // Jndi_FlushConf takes 'W' itself, so it must not be held here. It also replaces the loaded
    // JNDI records, which is why it runs only after SetUpJndiLists has finished reading them. On
    // failure JmsConf_Close removes the semaphore set again.
    if (SetUpJndiLists() != 0 || (g_part.Changed && Jndi_FlushConf() != 0)) {
        JmsConf_Close();
        return -1;
    }
    return 0;
}

void JmsConf_Close() {
    // After a first call LockSet is -1, so a second one removes nothing. The memory of the part is
    // left to whoever provided it.
    if (g_part.LockSet >= 0) csem_remove(g_part.LockSet);
    g_part = PartState{};
}

int JmsQueConf_GetByIndex(int index, int queueType, JmsQueueRecord* out) {
    if (queueType != kJmsQueueRecv && queueType != kJmsQueueSend) {
        CliErrHere(kJmsErrLookup);
        CliErrLog(kUnknownQueueType, queueType);
        return -1;
    }
    // Without a part the count is 0 and every index is refused. Otherwise the index counts within
    // the type: with FirstOfType 2, index 1 is Queues[3].
    const int count = g_part.Header ? g_part.CountOfType[queueType] : 0;
    if (index < 0 || index >= count) {
        CliErrHere(kJmsErrLookup);
        CliErrLog(kQueueIndexOut, queueType, index, count);
        return -1;
    }
    *out = g_part.Queues[g_part.FirstOfType[queueType] + index];
    return 0;
}

int JmsTopicConf_GetByIndex(int index, JmsTopicRecord* out) {
    if (index < 0 || index >= g_part.TopicCount) {
        CliErrHere(kJmsErrLookup);
        CliErrLog(kTopicIndexOut, index, g_part.TopicCount);
        return -1;
    }
    *out = g_part.Topics[index];
    return 0;
}

int JmsQueConf_GetByName(const char* name, int queueType, JmsQueueRecord* out) {
    if (queueType != kJmsQueueRecv && queueType != kJmsQueueSend) {
        CliErrHere(kJmsErrLookup);
        CliErrLog("%s", kByNameBadType);
        return -1;
    }
    // A missing name or part is reported as not found; only a bad type, tested before, gives -1.
    if (!name || !g_part.Header) return -2;
    for (int i = 0; i < g_part.CountOfType[queueType]; ++i) {
        const JmsQueueRecord& queue = g_part.Queues[g_part.FirstOfType[queueType] + i];
        if (std::strncmp(queue.JmsQueueName, name, kJmsNameSize) == 0) {
            *out = queue;
            return 0;
        }
    }
    return -2;
}

int JmsTopicConf_GetByName(const char* name, JmsTopicRecord* out) {
    if (!name) return -2;
    // Before set-up TopicCount is 0, so the null Topics is not touched.
    for (int i = 0; i < g_part.TopicCount; ++i) {
        if (std::strncmp(g_part.Topics[i].JmsTopicName, name, kJmsTopicNameSize) == 0) {
            *out = g_part.Topics[i];
            return 0;
        }
    }
    return -2;
}

int JmsQueConf_GetNum(int queueType) {
    if (queueType != kJmsQueueRecv && queueType != kJmsQueueSend) {
        CliErrHere(kJmsErrLookup);
        if (g_part.Header) CliErrLog(kCountBadTypeInPart, queueType, static_cast<void*>(g_part.Queues));
        else CliErrLog(kCountBadType, queueType);
        return -1;
    }
    if (g_part.Header) return g_part.CountOfType[queueType];
    return static_cast<int>(std::count_if(CfgJmsQueues().begin(), CfgJmsQueues().end(),
                                          [queueType](const JmsQueueRecord& q) { return q.JmsQueueType == queueType; }));
}

int JmsTopicConf_GetNum() {
    return g_part.Header ? g_part.TopicCount : static_cast<int>(CfgJmsTopics().size());
}

int Jndi_GetAll(std::vector<JndiRecord>* out, int jndiType) {
    if (jndiType < 0 || jndiType >= kJndiTypes || !out) {
        CliErrHere(kJmsErrJndiType);
        CliErrLog("Jndi_GetAll: invalid jnditype(%d)", jndiType);
        return -1;
    }
    // Cleared before the part is tested, so without one the caller gets an empty list and 0, not
    // older records.
    out->clear();
    if (!g_part.Header) return 0;
    ForEachSlot(jndiType, [out](int, const JndiRecord& record) {
        out->push_back(record);
        return true;
    });
    return 0;
}

int Jndi_Lock() {
    // 'W' does not count repeated locking: a caller who already holds it and calls Jndi_AddConf,
    // Jndi_DelConf or Jndi_FlushConf would wait for itself.
    if (csem_p(g_part.LockSet, 0, CSEM_P_WAIT) == 0) return 0;
    CliErrHere(kJmsErrLock);
    CliErrLog("csem_p(%d,%d,CSEM_P_WAIT) failed", g_part.LockSet, 0);
    return -1;
}

int Jndi_Unlock() {
    if (csem_v(g_part.LockSet, 0) == 0) return 0;
    CliErrHere(kJmsErrLock);
    CliErrLog("csem_v(%d,%d)  failed", g_part.LockSet, 0);
    return -1;
}

// Gives a nickname to a destination. If queue Q has only its anonymous record, adding "a" names
// that record, adding "b" then takes a new slot, and adding "a" again returns 1. The change is in
// memory only until Jndi_FlushConf, which must be called after this returns, as both take the
// lock.
int Jndi_AddConf(const JndiRecord* record) {
    if (!Acceptable(record, "Jndi_AddConf") || !g_part.Header) return -1;
    if (!LockFor("Jndi_AddConf")) return -1;
    // Stays -1 when the destination is not configured or no slot is free; both still reach the
    // unlock below.
    int result = -1;
    if (NamesDestination(*record)) {
        const int slot = FindSlot(*record);
        if (slot == kNoLink) {
            if (AddSlot(*record, "all available memory for jndi have been used over") >= 0) {
                g_part.Changed = true;
                result = 0;
            }
        } else if (g_part.Slots[slot].Record.NickName[0] != '\0') {
            result = 1;
        } else {
            // The anonymous record is renamed in its slot, so it keeps its place in the list and
            // uses no further memory.
            std::memcpy(g_part.Slots[slot].Record.NickName, record->NickName, kJmsNameSize);
            g_part.Changed = true;
            result = 0;
        }
    }
    Jndi_Unlock();
    return result;
}

// Takes a nickname away without leaving a queue or topic unrepresented. If Q is known as "a" and
// "b", deleting "a" frees its slot, and deleting "b" afterwards only blanks the name.
int Jndi_DelConf(const JndiRecord* record) {
    // Its failure texts are those of the add.
    if (!Acceptable(record, "Jndi_AddConf") || !g_part.Header) return -1;
    if (!LockFor("Jndi_AddConf")) return -1;
    // Stays 1 when nothing matches and also when FindSlot falls back to an anonymous record, which
    // is not removed.
    int result = 1;
    const int slot = FindSlot(*record);
    if (slot != kNoLink) {
        JndiRecord& found = g_part.Slots[slot].Record;
        if (record->JndiType == kJndiFactory) {
            FreeSlot(kJndiFactory, slot);
            g_part.Changed = true;
            result = 0;
        } else if (found.NickName[0] != '\0') {
            // Counts the records of this destination, the found one included, so 1 means that it
            // is the last.
            int sameContent = 0;
            ForEachSlot(record->JndiType, [&](int, const JndiRecord& other) {
                if (SameField(other.Content, found.Content)) ++sameContent;
                return true;
            });
            // The destination keeps its anonymous record.
            if (sameContent == 1) std::memset(found.NickName, 0, sizeof found.NickName);
            else FreeSlot(record->JndiType, slot);
            g_part.Changed = true;
            result = 0;
        }
    }
    Jndi_Unlock();
    return result;
}

int Jndi_FlushConf() {
    if (!g_part.Header) return -1;
    if (!LockFor("Jndi_FlushConf")) return -1;
    int result = 0;
    if (g_part.Changed) {
        int total = 0;
        // The lock is held from this count to the end of the copy, because the array is sized by
        // total and filled without a bounds check.
        for (const LinkHead& list : g_part.Header->Types) total += list.Num;
        FreeJndiRecords();
        // Must be set before AllocJndiRecords, which is given no size of its own.
        JndiConf().Jndi.count = total;
        if (AllocJndiRecords() != 0) {
            CliErrHere(kJmsErrAlloc);
            CliErrLog("Jndi_FlushConf: alloc memory failed while write jndi configurations to file");
            FreeJndiRecords();
            result = -1;
        } else {
            JndiRecord* next = CfgJndiRecords().data();
            // Writes the types one after the other, each in list order, which is the order the
            // records are added in when they are loaded again.
            for (int type = 0; type < kJndiTypes; ++type)
                ForEachSlot(type, [&next](int, const JndiRecord& record) {
                    *next++ = record;
                    return true;
                });
            if (total == 0) {
                // Nothing to keep: no file is better than an empty one.
                unlink(Env().KeshJndiConf.c_str());
                unlink(Env().KeshJndiBin.c_str());
            } else if (WrtJndiCfgFile() != 0) {
                CliErrHere(kJmsErrFlush);
                CliErrLog("Jndi_FlushConf: failed while writing jndi configrations to file");
                result = -1;
            }
            // After a failure Changed stays set, so the next call tries to write again.
            if (result == 0) g_part.Changed = false;
        }
    }
    Jndi_Unlock();
    return result;
}
