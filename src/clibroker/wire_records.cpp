/*
 * Converts whole API records between memory and wire by copying their bytes and reversing the
 * listed fields. Reading and writing share one table per record, so both directions agree on which
 * fields are swapped. Reading also terminates the text fields; writing sends them as they are.
 */
#include "clibroker/wire_records.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace {

// The big-endian fields of a record: offset and width.
struct Swapped {
    std::size_t offset;
    std::size_t size;
};

// Each part of a message id is reversed on its own, not the id as one block. A field without a row
// keeps its memory order on the wire.
constexpr std::array kMsgInfoSwapped{
    Swapped{offsetof(ZORMSG_INFO, Expiry), 4},         Swapped{offsetof(ZORMSG_INFO, MsgLen), 4},
    Swapped{offsetof(ZORMSG_INFO, ReportType), 4},     Swapped{offsetof(ZORMSG_INFO, CorrMsgId.time), 4},
    Swapped{offsetof(ZORMSG_INFO, CorrMsgId.id), 2},   Swapped{offsetof(ZORMSG_INFO, CorrMsgId.rgsLoc), 2},
    Swapped{offsetof(ZORMSG_INFO, OrgMsgLen), 4},      Swapped{offsetof(ZORMSG_INFO, MsgId.time), 4},
    Swapped{offsetof(ZORMSG_INFO, MsgId.id), 2},       Swapped{offsetof(ZORMSG_INFO, MsgId.rgsLoc), 2},
};
constexpr std::array kEventInfoSwapped{Swapped{offsetof(ZOREVENT_INFO, style), 4},
                                       Swapped{offsetof(ZOREVENT_INFO, evTime), 4}};

// Memory order (little-endian) and wire order of a field differ only by
// reversal; the same step turns either into the other.
template <std::size_t N>
void Reverse(std::span<std::uint8_t> record, const std::array<Swapped, N>& fields) {
    // An Expiry of 300 lies in memory as 2C 01 00 00 and becomes 00 00 01 2C.
    for (const Swapped& f : fields) std::reverse(record.begin() + f.offset, record.begin() + f.offset + f.size);
}

template <class Record, std::size_t N>
void ReadRecord(WireReader& in, Record& record, const std::array<Swapped, N>& fields) {
    std::array<std::uint8_t, sizeof(Record)> bytes{};
    // If the data is too short, Raw yields zeros, so the record ends up all zero and keeps no
    // earlier values.
    in.Raw(bytes);
    Reverse(bytes, fields);
    std::memcpy(&record, bytes.data(), sizeof(Record));
}

template <class Record, std::size_t N>
void WriteRecord(WireWriter& out, const Record& record, const std::array<Swapped, N>& fields) {
    std::array<std::uint8_t, sizeof(Record)> bytes{};
    // The fields are reversed in a copy, leaving the caller's record in memory order.
    std::memcpy(bytes.data(), &record, sizeof(Record));
    Reverse(bytes, fields);
    out.Raw(bytes);
}

template <std::size_t N>
void EndText(char (&field)[N]) {
    // A text that fills the whole array loses its last character.
    field[N - 1] = '\0';
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "the records' memory form is little-endian");

void MsgInfoWire(WireReader& in, ZORMSG_INFO& info) {
    ReadRecord(in, info, kMsgInfoSwapped);
    EndText(info.VersionId);
    EndText(info.MsgName);
    EndText(info.UsrContext);
    EndText(info.QueName);
    EndText(info.ReportQName);
    EndText(info.SrcNode);
}

void MsgInfoWire(WireWriter& out, const ZORMSG_INFO& info) { WriteRecord(out, info, kMsgInfoSwapped); }

void EventInfoWire(WireReader& in, ZOREVENT_INFO& event) {
    ReadRecord(in, event, kEventInfoSwapped);
    EndText(event.reason);
}

void EventInfoWire(WireWriter& out, const ZOREVENT_INFO& event) { WriteRecord(out, event, kEventInfoSwapped); }

void PsInfoWire(WireReader& in, ZORPS_INFO& ps) {
    // With an empty table nothing is reversed.
    ReadRecord(in, ps, std::array<Swapped, 0>{});
    EndText(ps.TopicName);
}

void PsInfoWire(WireWriter& out, const ZORPS_INFO& ps) { WriteRecord(out, ps, std::array<Swapped, 0>{}); }
