// The schemas of KeshCliBroker.Conf and KeshJndi.Conf, bound to the
// process's broker and JNDI record arrays.
#include "config/clibroker_schema.h"

#include <array>
#include <string_view>

#include "config/clibroker_texts.h"
#include "config/parafile.h"
#include "config/schema_builder.h"

namespace {

using namespace clibroker_texts;

// Builds two parameter-file schemas at compile time and gives them storage in two process-wide
// configurations. Field specs are expanded into value rows and field rows, record types pick runs
// of fields by index, sections pick record types by index, and each schema bundles these tables
// with an allocator and a freer. Installing a schema hands it to the engine; the reader then
// leaves record counts in the arrays, and the allocator turns those counts into storage through
// the Array pointers of the record types. Each configuration carries its own Allocated flag, which
// its allocator and freer share.
CliBrokerConfig g_broker;
JndiConfig g_jndi;

// Border of the heading in both comment tables, entries 0 and 2 of each.
constexpr std::string_view kHashes = "############################################################";

// --- KeshCliBroker.Conf ------------------------------------------------------

constexpr auto kBrokerFieldSpecs = std::to_array<FieldSpec>({
    // Body of section CliBrokerSystem.
    LimitField("JndiRecNum", 0, "10", "1", "", "T", kJndiRecNum),
    LimitField("TaskNum", 4, "1", "1", "", "T", kTaskNum),
    LimitField("SessionPerTaskNum", 8, "100", "1", "", "T", kSessionPerTaskNum),
    LimitField("MemBlocksNum", 12, "1", "1", "", "T", kMemBlocksNum),
    LimitField("MemBlockSize", 16, "10240", "1", "", "T", kMemBlockSize),
    LimitField("BlockSize", 24, "10", "1", "", "T", kBlockSize),
    LimitField("ClientsValve", 28, "10", "1", "", "T", kClientsValve),
    LimitField("ListenQueueNum", 32, "10", "1", "", "T", kListenQueueNum),
    IntField("DebugLevel", 36, "3", "T", kDebugLevel),
    HexField("DebugMode", 40, "0x03000fff", "T", kDebugMode),
    LimitField("DeadTime", 44, "600", "1", "", "T", kDeadTime),

    // JmsQueueRecord.
    StringField("JmsQueueName", 65, 0, "", "RT", kJmsQueueName),
    ValueField("JmsQueueType", kFieldInt, 68, "Recv", {{"Recv", "0"}, {"Send", "1"}}, "RT", kJmsQueueType),
    StringField("ZorQueueName", 41, 72, "", "RT", kZorQueueName),

    // JmsTopicRecord.
    StringField("JmsTopicName", 281, 0, "", "RT", kJmsTopicName),
    StringField("ZorTopicName", 257, 281, "", "RT", kZorTopicName),
    StringField("PubQueName", 41, 538, "", "T", kPubQueName),
    StringField("SubQueName", 41, 579, "", "T", kSubQueName),
});

// Counted first because the number of rows is a template argument of the builder on the next line
// and so must be a constant.
constexpr std::size_t kBrokerValueRows = ValueRowCount(kBrokerFieldSpecs);
constexpr auto kBrokerValues = BuildValueRows<kBrokerValueRows>(kBrokerFieldSpecs);
// Record types address these rows by position: 0 to 10 are the system values, 11 to 13 the queue,
// 14 to 17 the topic. A field put in the middle of the specs shifts the first index of the record
// types after it.
constexpr auto kBrokerFields = BuildFieldRows(kBrokerFieldSpecs);
// 11 + 3 + 4 fields of the three record types. Adding a field means changing this number and the
// count in its record type.
static_assert(kBrokerFields.size() == 18);
static_assert(kBrokerValueRows == 29);

// Record types: name, comment, template, level, size, fields (count, first),
// comment lines (count, first), checks (start, end), array.
constexpr std::array<RecordDef, 3> kBrokerRecordTypes{{
    {"", "", 'Y', 0, sizeof(CliBrokerSystem), 11, 0, 1, 4, nullptr, nullptr, &g_broker.Sys},
    {"JmsQueueRecord", "", 'Y', 1, sizeof(JmsQueueRecord), 3, 11, 1, 10, nullptr, nullptr, &g_broker.Queue},
    {"JmsTopicRecord", "", 'Y', 1, sizeof(JmsTopicRecord), 4, 14, 1, 14, nullptr, nullptr, &g_broker.Topic},
}};

// Sections: name, comment, template, kind, record types (count, first),
// mandatory, comment lines (count, first), checks (before, after).
constexpr std::array<SectionDef, 3> kBrokerSections{{
    {"CliBrokerSystem", kSecCliBrokerSystem, 'Y', 0, 1, 0, 0, 4, 0, nullptr, nullptr},
    {"JmsQueue", kSecJmsQueue, 'N', 1, 1, 1, 0, 5, 5, nullptr, nullptr},
    {"JmsTopic", kSecJmsTopic, 'N', 1, 1, 2, 0, 3, 11, nullptr, nullptr},
}};
static_assert(SchemaIsConsistent(kBrokerSections, kBrokerRecordTypes, kBrokerFieldSpecs));

// The first 15 lines are written; the rest are spare.
constexpr std::array<std::string_view, 43> kBrokerComments{{
    kHashes,                                                           // 0
    "#               Pelmorix CliBroker configure file              #",  // 1
    kHashes,                                                           // 2
    "#", "#", "#", "#",                                                // 3-6
    "# JmsQueueType = Recv, Send",                                     // 7
    kBrokerLine8,
    "#", "#", "#", "#",                                                // 9-12
    kBrokerLine13,
    "#",                                                               // 14
    "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#",  // 15-28
    "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#",  // 29-42
}};

// The allocator and freer are passed as functions, so the engine can get and release the records
// without knowing the broker's arrays.
const ConfigSchema kBrokerSchema{kBrokerSections,   kBrokerRecordTypes,   kBrokerFields, kBrokerValues,
                                 kBrokerComments,   AllocCliBrokerRecords, FreeCliBrokerRecords};

// --- KeshJndi.Conf -----------------------------------------------------------

constexpr auto kJndiFieldSpecs = std::to_array<FieldSpec>({
    ValueField("JndiType", kFieldInt, 0, "Queue", {{"Queue", "0"}, {"Topic", "1"}, {"Factory", "2"}}, "RT",
               kJndiType),
    StringField("NickName", 65, 4, "", "T", kNickName),
    StringField("Content", 281, 69, "", "RT", kContent),
});

// Same two steps as for the broker: count the rows, then build them from the same specs.
constexpr std::size_t kJndiValueRows = ValueRowCount(kJndiFieldSpecs);
constexpr auto kJndiValues = BuildValueRows<kJndiValueRows>(kJndiFieldSpecs);
constexpr auto kJndiFields = BuildFieldRows(kJndiFieldSpecs);
static_assert(kJndiValueRows == 6);

// One repeated record type whose three fields start at index 0; its own comment line is number 7,
// right after the section's.
constexpr std::array<RecordDef, 1> kJndiRecordTypes{{
    {"JndiRecord", "", 'Y', 1, sizeof(JndiRecord), 3, 0, 1, 7, nullptr, nullptr, &g_jndi.Jndi},
}};

constexpr std::array<SectionDef, 1> kJndiSections{{
    {"Jndi", kSecJndi, 'N', 1, 1, 0, 0, 7, 0, nullptr, nullptr},
}};
static_assert(SchemaIsConsistent(kJndiSections, kJndiRecordTypes, kJndiFieldSpecs));

// The first 8 lines are written; the rest are spare.
constexpr std::array<std::string_view, 10> kJndiComments{{
    kHashes,                                                       // 0
    "#               Pelmorix JNDI configure file             #",  // 1
    kHashes,                                                       // 2
    "#",                                                           // 3
    "# JndiType  = Queue, Topic, Factory",                         // 4
    kJndiLine5,
    "#", "#",                                                      // 6-7
    "#", "#",                                                      // 8-9
}};

const ConfigSchema kJndiSchema{kJndiSections, kJndiRecordTypes, kJndiFields, kJndiValues,
                               kJndiComments, AllocJndiRecords, FreeJndiRecords};

// Allocates each array from the count the reader left in it.
std::int32_t AllocArrays(std::span<const RecordDef> types, bool& allocated) {
    // Refused before any array is touched, so loaded records and the spans given out over them
    // stay valid.
    if (allocated) return -1;
    for (const RecordDef& type : types) {
        // Only the reading position goes back to the start; the count must survive, since the
        // allocation is sized from it.
        type.Array->current = 0;
        // A failure midway leaves the flag false while earlier arrays of the loop may already have
        // storage. FreeArrays still clears them, because it does not depend on the flag.
        if (AllocConfigArray(*type.Array, type.RecordSize) != 0) return -1;
    }
    allocated = true;
    return 0;
}

// Clears the arrays whether or not the flag is set, and uses the flag only for the result. After a
// partly failed allocation it therefore cleans up and still returns -1.
std::int32_t FreeArrays(std::span<const RecordDef> types, bool& allocated) {
    const bool was = allocated;
    ResetSections();
    // Assigning an empty array drops the storage together with the count and position, so pointers
    // and spans taken from the typed views must not be used afterwards.
    for (const RecordDef& type : types) *type.Array = ConfigArray{};
    allocated = false;
    return was ? 0 : -1;
}

}  // namespace

CliBrokerConfig& BrokerConfig() { return g_broker; }
JndiConfig& JndiConf() { return g_jndi; }

const ConfigSchema& CliBrokerSchema() { return kBrokerSchema; }
const ConfigSchema& JndiSchema() { return kJndiSchema; }

// The engine works on one current schema, so the matching install has to come before it is asked
// to handle either file.
void InstallCliBrokerSchema() { ParaFile_Install(kBrokerSchema); }
void InstallJndiSchema() { ParaFile_Install(kJndiSchema); }

// Declared in the header, which lets the schema above name these functions before their bodies.
// Each pairs a record type table with the flag of the same configuration; mixing the pairs would
// mark the wrong arrays as loaded.
std::int32_t AllocCliBrokerRecords() { return AllocArrays(kBrokerRecordTypes, g_broker.Allocated); }
std::int32_t FreeCliBrokerRecords() { return FreeArrays(kBrokerRecordTypes, g_broker.Allocated); }
std::int32_t AllocJndiRecords() { return AllocArrays(kJndiRecordTypes, g_jndi.Allocated); }
std::int32_t FreeJndiRecords() { return FreeArrays(kJndiRecordTypes, g_jndi.Allocated); }
