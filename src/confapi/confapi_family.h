// What every family of calls shares: the argument and open test, key
// lookups, the section limits, and get, set and del by key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "confapi/confapi_arrays.h"
#include "confapi/confapi_convert.h"
#include "confapi/confapi_state.h"
#include "confapi/confapi_text.h"
#include "config/keshuser_schema.h"

// A call needs its argument and an open configuration.
inline bool Usable(const void* argument) { return argument && ConfIsOpen() && CfgSystem(); }

// Index of the first record whose key field holds the name (whole,
// case-sensitive); -1 when none.
template <class R, std::size_t N>
std::int32_t FindNamed(std::span<R> records, char (R::*key)[N], std::string_view name) {
    return FindRecord(records, [&](const R& r) { return FieldView(r.*key) == name; });
}

template <class R>
R& At(std::span<R> records, std::int32_t index) {
    return records[static_cast<std::size_t>(index)];
}

// One record more would exceed the section's limit.
inline bool Full(std::int64_t count, std::int32_t limit) { return count + 1 > limit; }

// Receive, publish and subscription queues share RecvQueNum.
inline std::int64_t ReceivingQueues() {
    const NodeConfig& cfg = Config();
    return std::int64_t{cfg.RecvQueue.count} + cfg.PubQueue.count + cfg.SubQueue.count;
}

// The records of a section, as a function of the loaded configuration.
template <class R>
using RecordsOf = std::span<R> (*)();

// get: the record that the API record's key names, converted out.
template <class A, std::size_t M, class R, std::size_t N>
ConfApiResult GetByKey(A* api, char (A::*apiKey)[M], RecordsOf<R> records, char (R::*key)[N]) {
    if (!Usable(api)) return kConfFailed;
    std::int32_t at = FindNamed(records(), key, FieldView(api->*apiKey));
    if (at < 0) return kConfNotFound;
    ConvertOut(*api, At(records(), at));
    return kConfOk;
}

// set: the record that the API record's key names, changed through build.
template <class A, std::size_t M, class R, std::size_t N, class Build>
ConfApiResult SetByKey(const A* api, char (A::*apiKey)[M], RecordsOf<R> records, char (R::*key)[N], Build&& build) {
    if (!Usable(api)) return kConfFailed;
    std::int32_t at = FindNamed(records(), key, FieldView(api->*apiKey));
    if (at < 0) return kConfNotFound;
    return ReplaceRecord(At(records(), at), [&](R& record) { return build(record, *api); });
}

inline bool NeverReferenced(std::string_view) { return false; }

// del: the named record, unless referenced(name) holds.
template <class R, std::size_t N>
ConfApiResult DeleteByName(const char* name, ConfigArray NodeConfig::*array, RecordsOf<R> records, char (R::*key)[N],
                           bool (*referenced)(std::string_view) = NeverReferenced) {
    if (!Usable(name)) return kConfFailed;
    std::string_view text = ArgView(name, N);
    std::int32_t at = FindNamed(records(), key, text);
    if (at < 0) return kConfNotFound;
    if (referenced(text)) return kConfReferenced;
    RemoveRecord<R>(Config().*array, at);
    return kConfOk;
}
