// Opening and saving the configuration.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "confapi/confapi.h"
#include "confapi/confapi_state.h"
#include "config/config_load.h"
#include "config/keshuser_schema.h"
#include "config/parafile.h"
#include "node/env.h"

namespace {

// The old file is kept under "_bak" by a second link while the new one
// takes its name, so the configuration's name never stands empty; the
// rename over it replaces it in one step.
ConfApiResult SwapIn(const std::string& conf) {
    const std::string fresh = conf + "_01";
    const std::string bak = conf + "_bak";
    if (::unlink(bak.c_str()) != 0 && errno != ENOENT) return kConfFailed;
    if (::link(conf.c_str(), bak.c_str()) != 0) return kConfFailed;  // "_01" keeps the changes
    if (::rename(fresh.c_str(), conf.c_str()) != 0) {
        ::unlink(bak.c_str());
        return kConfFailed;
    }
    std::string dir = conf.substr(0, conf.rfind('/') + 1);
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return ::unlink(bak.c_str()) == 0 ? kConfOk : kConfFailed;
}

}  // namespace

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
    const std::string conf = Env().KeshUserConf;
    const std::string fresh = conf + "_01";
    std::int32_t written = SaveConfigText(fresh.c_str(), 0);  // releases the records
    ConfRelease();
    if (written != 0) {
        ::unlink(fresh.c_str());
        return kConfFailed;
    }
    return SwapIn(conf);
}
