// zorconfbench: load time of a node configuration as it grows. Writes a
// KeshUser.Conf with N up-nodes and two send queues for each (and as many
// receive queues as up-nodes) for N = 1000, 5000 and 20000 and times the
// text reader with all its checks. Prints seconds per load and, as the
// ratio, the time per node against the 1000-node run of the same process:
// near 1 when loading grows linearly.
//
//   zorconfbench [<sizes>...]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_load.h"
#include "config/keshuser_schema.h"
#include "node/env.h"
#include "node/log.h"
#include "platform/help_option.h"

namespace {

std::string Configuration(int nodes) {
    std::string text = "[System]\nUpNodeNum = " + std::to_string(nodes) + "\nSendQueNum = " +
                       std::to_string(2 * nodes) + "\nRecvQueNum = " + std::to_string(nodes) +
                       "\n[SelfNode]\nLocalNodeName = SELF\n[UpNode]\n";
    char name[32];
    // Written in descending order, so the reader's sorts have work to do.
    for (int i = nodes - 1; i >= 0; --i) {
        std::snprintf(name, sizeof name, "U%06d", i);
        text += std::string("[UpNodeRecord]\nUpName = ") + name + "\nConnPort = 7000\n";
    }
    text += "[SendQueue]\n";
    for (int i = nodes - 1; i >= 0; --i)
        for (char kind : {'A', 'B'}) {
            std::snprintf(name, sizeof name, "U%06d", i);
            text += std::string("[SendQueueRecord]\nQueSndName = S") + (name + 1) + kind + "\nQueDestNode = " + name +
                    "\nQueRcvName = R\n";
        }
    text += "[RecvQueue]\n";
    for (int i = 0; i < nodes; ++i) {
        std::snprintf(name, sizeof name, "R%06d", i);
        text += std::string("[RecvQueueRecord]\nQueRcvName = ") + name + "\n";
    }
    return text;
}

double SecondsToLoad(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    if (LoadConfigText(path.c_str()) != 0) {
        std::fprintf(stderr, "zorconfbench: the configuration was refused, see the error log\n");
        std::exit(1);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    FreeConfigRecords();
    return took.count();
}

}  // namespace

constexpr const char* kUsage =
    "Usage: zorconfbench [<sizes>...]\n"
    "  Times loading a configuration of each size in up-nodes (default 1000 5000 20000).\n"
    "  -h, --help  print this text\n";

int main(int argc, char** argv) {
    if (platform::AsksForHelp(argc, argv)) return platform::PrintHelp(kUsage);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 5000, 20000};

    std::string dir = (std::filesystem::temp_directory_path() / "zorconfbench.XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    for (const char* sub : {"conf", "log", "msg", "files"}) std::filesystem::create_directory(dir + "/" + sub);
    setenv("ZORHOMEDIR", dir.c_str(), 1);
    setenv("ZORCONFDIR", (dir + "/conf").c_str(), 1);
    setenv("ZORLOGDIR", (dir + "/log").c_str(), 1);
    setenv("ZORMSGDIR", (dir + "/msg").c_str(), 1);
    setenv("ZORFILESDIR", (dir + "/files").c_str(), 1);
    SetLogPrgId(kPrgStart);
    if (CheckEnv() != 0) return 1;
    InstallConfigSchema();

    // The baseline: time per node of the first size, in this same run.
    double basePerNode = 0;
    std::printf("%8s %12s %14s\n", "nodes", "load (s)", "per node ratio");
    for (int nodes : sizes) {
        const std::string path = dir + "/conf/bench.Conf";
        std::ofstream(path, std::ios::trunc) << Configuration(nodes);
        const double seconds = SecondsToLoad(path);
        const double perNode = seconds / nodes;
        if (basePerNode == 0) basePerNode = perNode;
        std::printf("%8d %12.3f %14.2f\n", nodes, seconds, perNode / basePerNode);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
