// The client API's records on the client-broker wire. ZORMSG_INFO keeps its
// memory layout except Expiry, MsgLen, ReportType, OrgMsgLen and both message
// ids, which travel big-endian; ZOREVENT_INFO likewise except style and
// evTime; ZORPS_INFO travels as in memory.
#pragma once

#include "clibroker/wire_values.h"
#include "node/api_records.h"

inline constexpr std::size_t kMsgInfoWireSize = sizeof(ZORMSG_INFO);
inline constexpr std::size_t kEventInfoWireSize = sizeof(ZOREVENT_INFO);
inline constexpr std::size_t kPsInfoWireSize = sizeof(ZORPS_INFO);

// Readers end every text field of the record with a NUL in its last byte, so
// no later use of a field read from a client runs past it.
void MsgInfoWire(WireReader& in, ZORMSG_INFO& info);
void MsgInfoWire(WireWriter& out, const ZORMSG_INFO& info);
void EventInfoWire(WireReader& in, ZOREVENT_INFO& event);
void EventInfoWire(WireWriter& out, const ZOREVENT_INFO& event);
void PsInfoWire(WireReader& in, ZORPS_INFO& ps);
void PsInfoWire(WireWriter& out, const ZORPS_INFO& ps);
