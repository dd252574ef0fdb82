// A node for the status tool's tests: an up node whose line stays down, two
// down nodes (one with a password), a route, a send queue to the up node and
// three receive queues, listening on a port of its own, started by the real zor of this build.
#pragma once

#include <string>
#include <vector>

#include "e2e/e2e_node.h"
#include "zor/zor_test_util.h"

namespace stattest {

inline const std::string kZorStat = std::string(ZOR_BUILD_HOME) + "/bin/zorstat";
inline const std::string kZorChkSys = std::string(ZOR_BUILD_HOME) + "/bin/zorchksys";

class StatNode : public e2e::NodeTest {
protected:
    std::string Config() const override;
    // The port the node listens on for its down nodes.
    const int listenPort_ = e2e::FreePort();
    zortest::RunResult Stat(const std::vector<std::string>& args) const {
        return zortest::RunProgram(node_.root(), kZorStat, args);
    }
    // Puts one message under `name` and waits for the answer.
    void Put(const char* queue, const std::string& name, const std::string& body);
};

}  // namespace stattest
