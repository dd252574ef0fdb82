// The one rule for a valid node configuration. Every way a configuration
// comes in (the text reader, the binary loader, the configuration API's save
// and node creation) runs this check on the loaded records, so what one of
// them accepts the others accept too, and a node can be created from it.
#pragma once

#include <cstdint>
#include <string>

#include "config/keshuser_schema.h"

// What is wrong, with the refusal code of the configuration API.
enum class ConfigFault : std::int32_t {
    None = 0,
    Full = -5,        // more records of a kind than the System record allows
    Referenced = -6,  // a record names one that does not exist
    Invalid = -7,     // a value, a name or a size the node cannot use
};

struct ConfigVerdict {
    ConfigFault Fault = ConfigFault::None;
    std::string Reason;
    bool Ok() const { return Fault == ConfigFault::None; }
};

// Checks the loaded records as a whole: the file form of every field (what
// the writer writes reads back the same), the schema's limits, value lists
// and unique keys, each count and size on its own and every total within
// 32 bits, names that become file names by the node's name rule, the
// references between records, the record-count limits and the sizes a node
// needs to be usable. Logs nothing.
ConfigVerdict CheckNodeConfig();

// CheckNodeConfig, the refusal logged (1501) as "<what>: <reason>"; 0 or -1.
std::int32_t RefuseInvalidConfig(const char* what);

// Empty when every field of the record, as the text file writes it, reads
// back as it is: a value in its value list, a text with no line break, no
// "#", no blank at either end, on a line the reader takes whole; else the
// first field that would not.
std::string RecordFormProblem(KeshUserRecordType type, const void* record);
