#include "kernel/rcvq/rcvq_index.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "kernel/rcvq/rcvq_match.h"

namespace {

constexpr int kNameKeyLen = 48;  // a name selects by its first 48 characters

// Room between neighbours: a message linked between two others takes the
// middle, so this many halvings fit before the index is built anew.
constexpr int64_t kGap = int64_t{1} << 20;
constexpr int64_t kPosLimit = std::numeric_limits<int64_t>::max() / 2;
// What filing one message costs, in messages a walk looks at (measured: the
// build's fresh memory costs more than its work).
constexpr int64_t kBuildCostPerMsg = 64;

uint64_t IdKey(const ZORMSG_ID& id) {
    uint64_t key = 0;
    static_assert(sizeof key == sizeof id);
    std::memcpy(&key, &id, sizeof key);
    return key;
}

std::string_view NameKey(const char* name) { return {name, ::strnlen(name, kNameKeyLen)}; }

// Names are looked up as views of the descriptors' fields, without a copy.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// One queue's ready messages by key, each key's messages in list order.
// A key's messages form a list through links kept per message, so that
// filing a message takes no memory of its own beyond a key seen first.
class Index {
public:
    enum class KeyKind { Id, Corr, Name };
    struct Key {
        KeyKind kind = KeyKind::Name;
        uint64_t id = 0;
        std::string_view name;
    };

    Index() = default;
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    // Every message of the list, in order; false when the list is broken.
    bool Build(const RcvQueue& q) {
        byId_.reserve(static_cast<size_t>(std::max(q.q->ReadyMsgsLinkHandle.Num, 0)));
        int64_t at = 0;
        return FindInDesList(q, q.q->ReadyMsgsLinkHandle, [&](int d) {
                   Add(q.des[d], d, at);
                   at += kGap;
                   return false;
               }) == kDesListEnd;
    }

    // d was linked between its neighbours; false when they are not what the
    // index holds, or there is no room left between them.
    bool Entered(const RcvQueue& q, int d) {
        if (Has(d)) return false;
        const int32_t prev = q.des[d].Prev, next = q.des[d].Next;
        if ((prev != kNoLink && !Has(prev)) || (next != kNoLink && !Has(next))) return false;
        int64_t at = 0;
        if (prev != kNoLink && next != kNoLink) {
            const int64_t low = Pos(prev), high = Pos(next);
            if (high - low < 2) return false;
            at = low + (high - low) / 2;
        } else if (prev != kNoLink) {
            at = Pos(prev) + kGap;
        } else if (next != kNoLink) {
            at = Pos(next) - kGap;
        }
        if (at > kPosLimit || at < -kPosLimit) return false;
        Add(q.des[d], d, at);
        return true;
    }

    // False when d was not filed under the keys it has now.
    bool Left(const RcvQueue& q, int d) { return Has(d) && Remove(q.des[d], d); }

    // The list as this index saw it last: as many messages, its ends known.
    bool Fits(const LinkHead& list) const {
        return count_ == list.Num && (list.Head == kNoLink || Has(list.Head)) &&
               (list.Tail == kNoLink || Has(list.Tail));
    }

    // The first match for a key the criteria name (PickKey). kStale when a
    // message the index names is not what the index says.
    static constexpr int kStale = -11;
    int Find(const RcvQueue& q, const Key& key, const ZORMSG_INFO* criteria, const std::uint8_t* eventSel,
             int dataFd) const {
        const Ends* ends = Bucket(key);
        int steps = 0;
        for (int32_t d = ends ? ends->head : kNoLink; d != kNoLink; d = At(d, key.kind).next) {
            if (!Has(d) || ++steps > count_ || q.des[d].Status != kMsgReady || !Holds(key, q.des[d])) return kStale;
            if (MsgMatches(q, d, criteria, eventSel, dataFd) && MayHandOut(q, d)) return d;
        }
        return kDesListEnd;
    }

    // The most selective key the criteria name; false when they name none.
    // An event selection looks at the correlation id alone; a name with '*'
    // or '?' is a pattern.
    static bool PickKey(const ZORMSG_INFO* c, const std::uint8_t* eventSel, Key& key) {
        if (c == nullptr) return false;
        const uint64_t corr = IdKey(c->CorrMsgId);
        if (eventSel != nullptr) {
            key = {KeyKind::Corr, corr, {}};
            return corr != 0;
        }
        if (const uint64_t id = IdKey(c->MsgId); id != 0) {
            key = {KeyKind::Id, id, {}};
            return true;
        }
        if (corr != 0) {
            key = {KeyKind::Corr, corr, {}};
            return true;
        }
        const std::string_view name = NameKey(c->MsgName);
        if (name.empty() || name.find_first_of("*?") != std::string_view::npos) return false;
        key = {KeyKind::Name, 0, name};
        return true;
    }

private:
    static constexpr size_t kKinds = 3;
    // The first and last message of a key.
    struct Ends {
        int32_t head = kNoLink;
        int32_t tail = kNoLink;
    };
    // A message's neighbours among the messages of its key.
    struct Links {
        int32_t prev = kNoLink;
        int32_t next = kNoLink;
    };
    // Per message (by descriptor): its place in the list, whether it is
    // filed, its links for each kind of key.
    struct Filed {
        int64_t pos = 0;
        bool in = false;
        std::array<Links, kKinds> links;
    };

    bool Has(int d) const { return d >= 0 && static_cast<size_t>(d) < filed_.size() && filed_[static_cast<size_t>(d)].in; }
    int64_t Pos(int d) const { return filed_[static_cast<size_t>(d)].pos; }
    Links& At(int d, KeyKind kind) { return filed_[static_cast<size_t>(d)].links[static_cast<size_t>(kind)]; }
    const Links& At(int d, KeyKind kind) const {
        return filed_[static_cast<size_t>(d)].links[static_cast<size_t>(kind)];
    }

    static bool Holds(const Key& key, const MsgDes& des) {
        switch (key.kind) {
            case KeyKind::Id: return IdKey(des.MsgId) == key.id;
            case KeyKind::Corr: return IdKey(des.CorrMsgId) == key.id;
            case KeyKind::Name: return NameKey(des.MsgName) == key.name;
        }
        return false;
    }

    const Ends* Bucket(const Key& key) const {
        switch (key.kind) {
            case KeyKind::Id: return Lookup(byId_, key.id);
            case KeyKind::Corr: return Lookup(byCorr_, key.id);
            case KeyKind::Name: return Lookup(byName_, key.name);
        }
        return nullptr;
    }
    template <class Map, class K>
    static const Ends* Lookup(const Map& map, const K& k) {
        const auto it = map.find(k);
        return it == map.end() ? nullptr : &it->second;
    }

    // A message is filed under each key it has; an empty id or name is no key.
    template <class F>
    void ForEachKey(const MsgDes& des, F&& f) {
        if (const uint64_t id = IdKey(des.MsgId); id != 0) f(byId_, id, KeyKind::Id);
        if (const uint64_t corr = IdKey(des.CorrMsgId); corr != 0) f(byCorr_, corr, KeyKind::Corr);
        if (const std::string_view name = NameKey(des.MsgName); !name.empty()) f(byName_, name, KeyKind::Name);
    }

    void Add(const MsgDes& des, int d, int64_t at) {
        if (static_cast<size_t>(d) >= filed_.size()) filed_.resize(static_cast<size_t>(d) + 1);
        filed_[static_cast<size_t>(d)] = Filed{at, true, {}};
        ForEachKey(des, [&](auto& map, const auto& k, KeyKind kind) {
            auto it = map.find(k);
            if (it == map.end()) it = map.emplace(typename std::decay_t<decltype(map)>::key_type(k), Ends{}).first;
            Link(it->second, kind, d);
        });
        ++count_;
    }

    // Most messages join at the tail, rollbacks at the head; one put back
    // in store order finds its place from the tail.
    void Link(Ends& ends, KeyKind kind, int d) {
        const int64_t at = Pos(d);
        int32_t after = kNoLink;
        if (ends.head != kNoLink && Pos(ends.head) < at)
            for (after = ends.tail; Pos(after) > at;) after = At(after, kind).prev;
        const int32_t before = after == kNoLink ? ends.head : At(after, kind).next;
        At(d, kind) = {after, before};
        (after == kNoLink ? ends.head : At(after, kind).next) = d;
        (before == kNoLink ? ends.tail : At(before, kind).prev) = d;
    }

    bool Remove(const MsgDes& des, int d) {
        bool filed = true;
        ForEachKey(des, [&](auto& map, const auto& k, KeyKind kind) {
            const auto it = map.find(k);
            const Links links = At(d, kind);
            Ends* ends = it == map.end() ? nullptr : &it->second;
            if (ends == nullptr || (links.prev == kNoLink ? ends->head : At(links.prev, kind).next) != d ||
                (links.next == kNoLink ? ends->tail : At(links.next, kind).prev) != d) {
                filed = false;
                return;
            }
            (links.prev == kNoLink ? ends->head : At(links.prev, kind).next) = links.next;
            (links.next == kNoLink ? ends->tail : At(links.next, kind).prev) = links.prev;
            At(d, kind) = {};
            if (ends->head == kNoLink) map.erase(it);
        });
        filed_[static_cast<size_t>(d)].in = false;
        --count_;
        return filed;
    }

    std::vector<Filed> filed_;
    int count_ = 0;
    std::unordered_map<uint64_t, Ends> byId_, byCorr_;
    std::unordered_map<std::string, Ends, NameHash, std::equal_to<>> byName_;
};

// What this process knows of one queue: the change count as it last saw
// it, and its index when in step.
struct QueueState {
    bool seen = false;
    uint16_t changes = 0;
    std::unique_ptr<Index> index;
    // Messages that searches with a key looked at while there was no index.
    // The index is built when these walks have cost what a build costs, so
    // a list that keeps changing behind this process costs at most about
    // twice what walking alone would.
    int64_t walked = 0;

    void Drop() {
        index.reset();
        walked = 0;
    }
};

std::vector<QueueState>& States() {
    static std::vector<QueueState> states;
    return states;
}

QueueState& StateOf(const RcvQueue& q) {
    std::vector<QueueState>& states = States();
    if (states.size() <= static_cast<size_t>(q.idx)) states.resize(static_cast<size_t>(q.idx) + 1);
    return states[static_cast<size_t>(q.idx)];
}

// Counts a change of the list. The state follows it only when it had seen
// every change before; otherwise its index is dropped and the mismatch stays
// for the next search to find.
template <class Apply>
void CountChange(const RcvQueue& q, Apply&& apply) {
    uint16_t& shared = q.q->ReadyListChanges;
    QueueState& state = StateOf(q);
    const bool inStep = state.seen && state.changes == shared;
    ++shared;
    if (!inStep) {
        state.Drop();
        return;
    }
    state.changes = shared;
    if (state.index && (!apply(*state.index) || !state.index->Fits(q.q->ReadyMsgsLinkHandle))) state.Drop();
}

// The walk every search did before there was an index; the messages it
// looked at are added to *looked.
int Walk(const RcvQueue& q, const ZORMSG_INFO* criteria, const std::uint8_t* eventSel, int dataFd,
         int64_t* looked = nullptr) {
    int64_t n = 0;
    const int found = FindInDesList(q, q.q->ReadyMsgsLinkHandle, [&](int d) {
        ++n;
        return MsgMatches(q, d, criteria, eventSel, dataFd) && MayHandOut(q, d);
    });
    if (looked != nullptr) *looked += n;
    return found;
}

// The state's index when it can be trusted and is worth having; null when
// the search must walk.
Index* UsableIndex(const RcvQueue& q, QueueState& state) {
    const uint16_t shared = q.q->ReadyListChanges;
    if (state.seen && state.changes != shared) {
        state.changes = shared;
        state.Drop();
        return nullptr;
    }
    state.seen = true;
    state.changes = shared;
    if (state.index && !state.index->Fits(q.q->ReadyMsgsLinkHandle)) state.Drop();
    if (!state.index) {
        if (state.walked < kBuildCostPerMsg * q.q->ReadyMsgsLinkHandle.Num) return nullptr;
        auto built = std::make_unique<Index>();
        if (!built->Build(q)) {
            state.walked = 0;
            return nullptr;
        }
        state.index = std::move(built);
    }
    return state.index.get();
}

}  // namespace

void ReadyEntered(const RcvQueue& q, int d) {
    CountChange(q, [&](Index& index) { return q.ValidDes(d) && index.Entered(q, d); });
}

void ReadyLeft(const RcvQueue& q, int d) {
    CountChange(q, [&](Index& index) { return q.ValidDes(d) && index.Left(q, d); });
}

void ReadyListRewritten(const RcvQueue& q) {
    CountChange(q, [](Index&) { return false; });
}

int FindFirstReady(const RcvQueue& q, const ZORMSG_INFO* criteria, const std::uint8_t* eventSel, int dataFd) {
    // A selection without a key (the first message, a pattern, a source
    // node alone) stops at its first match or has to look at every message.
    Index::Key key;
    if (!Index::PickKey(criteria, eventSel, key)) return Walk(q, criteria, eventSel, dataFd);
    QueueState& state = StateOf(q);
    Index* index = UsableIndex(q, state);
    if (index == nullptr) return Walk(q, criteria, eventSel, dataFd, &state.walked);
    const int found = index->Find(q, key, criteria, eventSel, dataFd);
    if (found != Index::kStale) return found;
    state.Drop();
    return Walk(q, criteria, eventSel, dataFd);
}

bool ReadyIndexInStep(const RcvQueue& q) {
    const QueueState& state = StateOf(q);
    return state.seen && state.changes == q.q->ReadyListChanges && state.index &&
           state.index->Fits(q.q->ReadyMsgsLinkHandle);
}
