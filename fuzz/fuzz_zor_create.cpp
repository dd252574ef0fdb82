// Node creation (what "zor -n" does) from any configuration text: a
// configuration is refused with a reason or sized, and one small enough to
// create here is created and removed again, never taken to a fault.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "config/config_load.h"
#include "config/keshuser_schema.h"
#include "fuzz_node_env.h"
#include "node/env.h"
#include "zor/zor_creat.h"
#include "zor/zor_options.h"
#include "zor/zor_sizes.h"

namespace {

// Larger nodes are sized but not created: the fuzzer must stay fast.
constexpr std::int64_t kMaxCreated = 32 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzNodeEnv();
    InstallConfigSchema();
    FreeConfigRecords();
    WriteWholeFile(Env().KeshUserConf, AsText(data, size));
    ::unlink(Env().KeshUserBin.c_str());
    if (GetConfigFile() != 0) return 0;
    System sys = *CfgSystem();
    NodeShmHeads heads;
    const bool sized = BuildShmHeads(&sys, &heads) == 0;
    FreeConfigRecords();
    if (!sized) return 0;
    const std::int64_t total = std::int64_t{heads.Krnl.TotalLen} + heads.Api.TotalLen + heads.Msg.TotalLen + heads.BqsInsSize;
    if (total > kMaxCreated) return 0;
    if (zo_creat(ZorOptions{}) == 0) DeleteNodeObjects();
    return 0;
}
