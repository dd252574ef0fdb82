#include "supervise/agent_upgrade.h"

#include "node/env.h"
#include "node/log.h"
#include "node/names.h"
#include "platform/named_event.h"
#include "supervise/agent_node.h"

UpgradeResult RunUpgrade(std::span<const std::unique_ptr<FileSink>> files, bool agentReplaced) {
    UpgradeResult result;
    platform::NamedEvent mark;
    const std::string markName = UpgradeMarkName(Env().IpcKeyPath.c_str());
    if (markName.empty() ||
        platform::NamedEvent::Create(markName, platform::EventReset::kManual, &mark) != platform::IpcStatus::kOk) {
        ErrHere(-1);
        WriteSysLog("zorsupervise: the upgrade mark [%s] cannot be made", markName.c_str());
        return result;
    }
    result.Stopped = StopNodeForUpgrade();
    if (!result.Stopped) return result;
    result.Replaced = InstallFiles(files);
    if (result.Replaced && RestartNode(agentReplaced)) {
        KeepInstalled(files);
        result.InPlace = result.NodeServes = true;
        return result;
    }
    if (result.Replaced) {
        // What came up of the node on the new files goes, this agent aside
        // (the restarted node has an agent of its own).
        StopNodeForUpgrade(false);
        PutBackOld(files);
    }
    result.NodeServes = RestartNode(false);
    return result;
}
