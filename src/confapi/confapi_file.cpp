// Opening and saving the configuration.
#include <cstdio>

#include "confapi/confapi.h"
#include "confapi/confapi_state.h"
#include "config/config_load.h"
#include "config/config_log.h"
#include "config/config_valid.h"
#include "config/keshuser_schema.h"
#include "config/parafile.h"
#include "node/env.h"

static_assert(static_cast<ConfApiResult>(ConfigFault::Full) == kConfFull);
static_assert(static_cast<ConfApiResult>(ConfigFault::Referenced) == kConfReferenced);
static_assert(static_cast<ConfApiResult>(ConfigFault::Invalid) == kConfInvalid);

extern "C" ConfApiResult zor_openconf() {
    // A second open must not discard the first one's unsaved changes.
    if (ConfIsOpen()) return kConfNotFound;
    if (CheckEnv() != 0) {
        std::fputs("Envirments are invalid!!!\n", stdout);
        std::fflush(stdout);
        return kConfFailed;
    }
    InstallConfigSchema();
    if (LoadConfigText(Env().KeshUserConf.c_str()) != 0)
        return LastCode() == kFileOpenError ? kConfFailed : kConfNotFound;
    ConfSetOpen();
    return kConfOk;
}

extern "C" ConfApiResult zor_closeconf(std::int32_t saveFlag) {
    if (saveFlag != 1) return ConfRelease();
    if (!ConfIsOpen()) return kConfFailed;
    if (!ConfIsModified()) {
        // The file already holds these records: it is left as it is.
        return ConfRelease();
    }
    // What the node would refuse is not saved: the caller keeps the open
    // configuration and its edits, and the reason is in the error log.
    if (ConfigVerdict verdict = CheckNodeConfig(); !verdict.Ok()) {
        CfCtrlErr(kConfigCheckError);
        WriteSysLog("zor_closeconf: %s", verdict.Reason.c_str());
        return static_cast<ConfApiResult>(verdict.Fault);
    }
    // Replaced in one step, keeping the file's owner and mode and writing
    // through a symbolic link to the file it names.
    const std::int32_t written = SaveConfigTextKeep(Env().KeshUserConf.c_str(), 0);
    ConfRelease();
    return written == 0 ? kConfOk : kConfFailed;
}
