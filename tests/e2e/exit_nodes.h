// The two nodes of the exit tests, made by `zor` on 127.0.0.1: NODEU, and its
// down node NODED whose line to NODEU asks for the given security exits.
#pragma once

#include <string>

#include "zor/zor_test_util.h"

namespace exitnodes {

inline std::string System(int listenPort, const std::string& extra = "") {
    return zortest::SmallSystem("ListenPort = " + std::to_string(listenPort) + "\nTimeV = 1\nLogLevel = Log_1\n" +
                                extra);
}

// NODEU, with its receive queue RQ.
inline std::string UpConfig(int listenPort) {
    return System(listenPort) + "[SelfNode]\nLocalNodeName = NODEU\n[DownNode]\n" + zortest::DownNode("NODED") +
           "[RecvQueue]\n" + zortest::RecvQueue("RQ");
}

// NODED, logging in to NODEU at upPort with the exits of exitFlags; queues
// are its queue sections, systemExtra more [System] fields.
inline std::string DownConfig(int listenPort, int upPort, const std::string& exitFlags, const std::string& queues,
                              const std::string& systemExtra = "") {
    return System(listenPort, systemExtra) + "[SelfNode]\nLocalNodeName = NODED\n[UpNode]\n" +
           zortest::UpNode("NODEU", "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(upPort) +
                                        "\nConnTime = 10\nConnWaitTime = 1\nBeatTime = 2\nDeadTime = 20\n"
                                        "SecurityExitFlag = " + exitFlags + "\n") +
           queues;
}

}  // namespace exitnodes
