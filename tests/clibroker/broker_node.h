// A node started by the build's zor with ClientFlag 1, in a home of its own
// whose bin/ links to the build's programs and to a client broker (the real
// one, or one with the stand-in agent), and thin clients over 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "frame_peer.h"
#include "platform/tcp_stream.h"
#include "support/node_fixture.h"

namespace brokertest {

class BrokerNode : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The program linked as bin/zorclibroker.
    virtual std::string BrokerProgram() const;
    // Lines replacing the configuration template's values, "Key = value".
    virtual std::vector<std::string> BrokerValues() const { return {}; }
    // Sections appended to the broker's configuration.
    virtual std::string BrokerSections() const { return {}; }
    // Lines replacing values of the node's configuration, and sections
    // appended to it.
    virtual std::vector<std::string> NodeValues() const { return {}; }
    virtual std::string NodeSections() const { return {}; }

    std::string Path(const std::string& name) const { return node_.root() + "/" + name; }
    int RunHomeProgram(const std::string& program, const std::vector<std::string>& args, std::string* out = nullptr,
                       std::string* err = nullptr);
    // A connection to the broker, or a closed socket.
    platform::TcpSocket Connect() const;
    // The processes of the node that run the client broker.
    std::vector<pid_t> BrokerPids() const;
    // True when the peer has closed the connection within the limit.
    static bool ClosedWithin(const platform::TcpSocket& socket, std::chrono::seconds limit);

    nodefix::NodeDir node_;
    int brokerPort_ = 0;
    bool started_ = false;
};

bool SendBytes(const platform::TcpSocket& socket, const frametest::Bytes& bytes);
// Exactly n bytes within a few seconds, or fewer when they do not come.
frametest::Bytes ReceiveBytes(const platform::TcpSocket& socket, std::size_t n);

}  // namespace brokertest
