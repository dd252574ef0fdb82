// Programs (keyed by ProgramNo) and topics.
#include "confapi/confapi.h"
#include "confapi/confapi_checks.h"
#include "confapi/confapi_convert.h"
#include "confapi/confapi_family.h"

namespace {

// Programs have a number as key, so this compares ProgramNo instead of going through FindNamed.
// The result is a position in Programs(), not a program number, and is negative when there is no
// match.
std::int32_t FindProgram(std::int32_t programNo) {
    return FindRecord(Programs(), [&](const ProgramRecord& p) { return p.ProgramNo == programNo; });
}

bool BuildProgram(ProgramRecord& record, const ConfPrg& program) {
    return ConvertIn(record, program) && CheckConfPrg(record) == 0 && CheckFileForm(kProgramType, &record) == 0;
}

std::int32_t FindTopic(std::string_view name) { return FindNamed(Topics(), &TopicRecord::TopicName, name); }

}  // namespace

extern "C" {

// --- programs ---------------------------------------------------------------

ConfApiResult zor_getprg(ConfPrg* program) {
    if (!Usable(program)) return kConfFailed;
    // ProgramNo is the one field the caller has to fill in before the call.
    std::int32_t at = FindProgram(program->ProgramNo);
    if (at < 0) return kConfNotFound;
    ConvertOut(*program, At(Programs(), at));
    return kConfOk;
}

ConfApiResult zor_addprg(const ConfPrg* program) {
    if (!Usable(program)) return kConfFailed;
    if (Full(Config().Program.count, CfgSystem()->ProgramNum)) return kConfFull;
    // The flag is judged before the number is looked up, so a bad flag together with a number
    // already taken gives kConfInvalid, not kConfExists.
    if (!IsProgramFlag(program->ProgramFlag)) return kConfInvalid;
    if (FindProgram(program->ProgramNo) >= 0) return kConfExists;
    return AppendRecord<ProgramRecord>(Config().Program,
                                       [&](ProgramRecord& r) { return BuildProgram(r, *program); });
}

ConfApiResult zor_delprg(const std::int32_t* programNo) {
    if (!Usable(programNo)) return kConfFailed;
    std::int32_t at = FindProgram(*programNo);
    if (at < 0) return kConfNotFound;
    RemoveRecord<ProgramRecord>(Config().Program, at);
    return kConfOk;
}

ConfApiResult zor_setprg(const ConfPrg* program) {
    if (!Usable(program)) return kConfFailed;
    // Same precedence as in add: a bad flag on an unknown number gives kConfInvalid, not
    // kConfNotFound.
    if (!IsProgramFlag(program->ProgramFlag)) return kConfInvalid;
    std::int32_t at = FindProgram(program->ProgramNo);
    if (at < 0) return kConfNotFound;
    return ReplaceRecord(At(Programs(), at), [&](ProgramRecord& r) { return BuildProgram(r, *program); });
}

// --- topics -----------------------------------------------------------------

ConfApiResult zor_addtopic(const ConfTopic* topic) {
    if (!Usable(topic)) return kConfFailed;
    if (FindTopic(FieldView(topic->TopicName)) >= 0) return kConfExists;
    return AppendRecord<TopicRecord>(Config().Topic, [&](TopicRecord& r) -> ConfApiResult {
        // Without a Pub_Sub record there is no room for topics.
        const Pub_Sub* pubsub = CfgPubSub();
        // This limit is tested inside the builder, after the name lookup, so a duplicate topic in
        // a full table gives kConfExists, where a duplicate program would give kConfFull. With
        // MaxTopicNum 3, a count of 2 passes and a count of 3 is refused.
        if (!pubsub || Config().Topic.count >= pubsub->MaxTopicNum) return kConfFull;
        // The builder has to return a ConfApiResult to report kConfFull, so BuildResult turns the
        // yes or no of the checks into the same type.
        return BuildResult(ConvertIn(r, *topic) && CheckFileForm(kTopicType, &r) == 0);
    });
}

ConfApiResult zor_deltopic(const char* name) {
    return DeleteByName(name, &NodeConfig::Topic, Topics, &TopicRecord::TopicName);
}

}  // extern "C"
