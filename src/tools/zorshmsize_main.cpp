// zorshmsize: the sizes of a node's four shared segments for its current
// configuration, computed by the start command's own routine; nothing is
// created. It exits 0 whatever it finds: scripts read its answer from the
// text, not from the status.
#include <cstdio>

#include "config/config_load.h"
#include "config/keshuser_schema.h"
#include "node/env.h"
#include "platform/help_option.h"
#include "zor/zor_sizes.h"

namespace {

constexpr const char* kUsage =
    "Usage: zorshmsize\n"
    "  Prints the sizes of the node's four shared segments for the\n"
    "  configuration under ZORHOMEDIR; nothing is created. The exit\n"
    "  status is always 0: a failure is told by the text.\n"
    "  --help  this text\n";

}  // namespace

int main(int argc, char** argv) {
    if (platform::AsksForHelp(argc, argv)) return platform::PrintHelp(kUsage);
    if (CheckEnv() != 0) {
        std::printf("get env fail\n");
        return 0;
    }
    if (GetConfigFile() != 0 || CfgSystem() == nullptr) {
        std::printf("get KeshUser.Conf fail\n");
        FreeConfigRecords();
        return 0;
    }
    System sys = *CfgSystem();
    NodeShmHeads heads;
    const int built = BuildShmHeads(&sys, &heads);
    FreeConfigRecords();
    if (built != 0) {
        std::printf("the configuration's shared memory cannot be sized, see Pelmorix.sys\n");
        return 0;
    }
    std::printf("KrnlShmTbl size is [%d]bytes\n", heads.Krnl.TotalLen);
    std::printf("ApiShmTbl size is [%d]bytes\n", heads.Api.TotalLen);
    std::printf("MsgShmTbl size is [%d]bytes\n", heads.Msg.TotalLen);
    std::printf("BqsShmTbl size is [%d]bytes\n", static_cast<int>(heads.BqsInsSize));
    return 0;
}
