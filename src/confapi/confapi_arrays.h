// Adding, replacing and removing records of a loaded record array. A record
// joins or changes only after it has been built and checked in full, so a
// refused call leaves the configuration as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "confapi/confapi_records.h"
#include "confapi/confapi_state.h"
#include "config/parafile.h"

// A build's verdict: a bool (false: kConfInvalid) or a result of its own.
inline ConfApiResult BuildResult(bool ok) { return ok ? kConfOk : kConfInvalid; }
inline ConfApiResult BuildResult(ConfApiResult result) { return result; }

// Index of the first record the predicate accepts; -1 when none.
template <class R, class Pred>
std::int32_t FindRecord(std::span<R> records, Pred&& matches) {
    for (std::size_t i = 0; i < records.size(); ++i)
        if (matches(records[i])) return static_cast<std::int32_t>(i);
    return -1;
}

// Appends a record that build fills (from zero) and checks: kConfNoMemory
// when the grown array cannot be allocated, else build's refusal.
template <class R, class Build>
ConfApiResult AppendRecord(ConfigArray& array, Build&& build) {
    ConfigArray grown;
    grown.count = array.count + 1;
    if (AllocConfigArray(grown, sizeof(R)) != 0) return kConfNoMemory;
    R record{};
    if (ConfApiResult built = BuildResult(build(record)); built != kConfOk) return built;
    const std::size_t kept = static_cast<std::size_t>(array.count) * sizeof(R);
    if (kept > 0) std::memcpy(grown.data.get(), array.data.get(), kept);
    std::memcpy(grown.data.get() + kept, &record, sizeof(R));
    array.data = std::move(grown.data);
    ++array.count;
    ++array.current;
    ConfSetModified();
    return kConfOk;
}

// Changes a record through a copy that build changes and checks; the record
// keeps the words the API record does not carry.
template <class R, class Build>
ConfApiResult ReplaceRecord(R& current, Build&& build) {
    R record = current;
    if (ConfApiResult built = BuildResult(build(record)); built != kConfOk) return built;
    current = record;
    ConfSetModified();
    return kConfOk;
}

// Removes the record at index; the records after it move down by one.
template <class R>
void RemoveRecord(ConfigArray& array, std::int32_t index) {
    auto* base = array.data.get();
    const auto at = static_cast<std::size_t>(index) * sizeof(R);
    const auto end = static_cast<std::size_t>(array.count) * sizeof(R);
    std::memmove(base + at, base + at + sizeof(R), end - at - sizeof(R));
    std::memset(base + end - sizeof(R), 0, sizeof(R));
    --array.count;
    --array.current;
    ConfSetModified();
}
