// T 1 to T 3: the JNDI records, read and changed by JMS clients. Changes
// reach the JNDI files when the connection closes.
#include "clibroker/clilog.h"
#include "clibroker/fixed_text.h"
#include "clibroker/jms_conf.h"
#include "clibroker/jms_session.h"

namespace clibroker {
namespace {

// The record starts zeroed, so no stray bytes follow the texts copied into its fixed-size fields.
JndiRecord ToRecord(const JndiConfRequest& r) {
    JndiRecord record{};
    record.JndiType = r.jndiType;
    CopyField(record.NickName, r.nickName.c_str());
    CopyField(record.Content, r.content.c_str());
    return record;
}

// A result of 0 or more reaches the client unchanged as the reply's result; any negative one
// becomes -1 with a text.
int Changed(JmsSession& s, int result) {
    return result < 0 ? s.Reply(-1, "failed to add jndi, as some resource not enough") : s.Reply(result);
}

}  // namespace

// Holds the lock across all three reads, so the sections show the records at one moment, and
// releases it before the reply is encoded.
int JndiQueryAll(AgentSession& agent) {
    JmsSession& s = AsJms(agent);
    if (CliDbgHere()) CliDbgLog(3, kCliDbgBlob, "JndiAgent_QueryAllConf[%x]", s.identifier_);
    JndiReply reply;
    if (Jndi_Lock() != 0) return s.Reply(-1, "cannot query the jndi's configure; maybe system resources not enough");
    for (int type = 0; type < 3; ++type) {
        std::vector<JndiRecord> records;
        // A failure on one type gives up the whole query: the sections gathered so far are
        // discarded with the local reply, and the lock is released first.
        if (Jndi_GetAll(&records, type) != 0) {
            Jndi_Unlock();
            CliErrHere(kJmsErrJndi);
            CliErrLog("JndiAgent_QueryAll: Query the Jndi Configure failed(JndiType=%d)", type);
            return s.Reply(-1, "cannot query the jndi's configure; maybe system resources not enough");
        }
        // A type without records still gets its section, so a successful reply has three, in the
        // order 0, 1, 2.
        JndiSection& section = reply.sections.emplace_back();
        section.jndiType = type;
        for (const JndiRecord& r : records) section.records.push_back({r.NickName, r.Content});
    }
    Jndi_Unlock();
    return s.ReplyWith(std::move(reply));
}

// The client is answered before the change is in the JNDI files; the session's destructor flushes
// it.
int JndiAdd(AgentSession& agent) {
    JmsSession& s = AsJms(agent);
    const JndiRecord record = ToRecord(std::get<JndiConfRequest>(s.request().fields));
    return Changed(s, Jndi_AddConf(&record));
}

int JndiDelete(AgentSession& agent) {
    JmsSession& s = AsJms(agent);
    const JndiRecord record = ToRecord(std::get<JndiConfRequest>(s.request().fields));
    return Changed(s, Jndi_DelConf(&record));
}

}  // namespace clibroker
