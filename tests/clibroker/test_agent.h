// A stand-in agent for the framing and task tests: it keeps each request
// group's bytes and answers by its CallHead.
//   C 0  one reply group: the request's bytes
//   C 1  pending for two retries, then as C 0
//   C 2  two reply groups: "head", then the request's bytes
//   C 3  one reply group of kBigReply bytes
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "clibroker/agent.h"

namespace frametest {

inline constexpr std::int64_t kBigReply = 8 << 20;

inline std::atomic<int> cancelledCalls{0};

class TestSession : public clibroker::AgentSession {
public:
    int ReceiveBegin(std::int64_t) override {
        request_.clear();
        return 0;
    }
    int Receive(std::span<const char> packet) override {
        request_.append(packet.begin(), packet.end());
        return 0;
    }
    int ReceiveEnd() override { return 0; }
    bool Call(clibroker::CallHead* head) const override {
        if (request_.size() < 2) return false;
        *head = {request_[0], static_cast<std::uint8_t>(request_[1])};
        return true;
    }
    int Retry() override { return --retries_ > 0 ? clibroker::kCallPending : Reply({request_}); }
    void Cancel() override { ++cancelledCalls; }
    int ReplyGroups() const override { return static_cast<int>(groups_.size()); }
    std::int64_t ReplyLength(int group) const override { return static_cast<std::int64_t>(groups_[group].size()); }
    long ReplyRead(int group, std::span<char> out) override {
        const std::string& g = groups_[group];
        const std::size_t n = std::min(out.size(), g.size() - read_);
        std::copy_n(g.begin() + static_cast<long>(read_), n, out.begin());
        read_ = read_ + n == g.size() ? 0 : read_ + n;
        return static_cast<long>(n);
    }
    void ReplyEnd() override { groups_.clear(); }

    int Reply(std::vector<std::string> groups) {
        groups_ = std::move(groups);
        read_ = 0;
        return clibroker::kCallReplied;
    }

    std::string request_;
    int retries_ = 0;

private:
    std::vector<std::string> groups_;
    std::size_t read_ = 0;
};

inline TestSession& AsTest(clibroker::AgentSession& s) { return static_cast<TestSession&>(s); }

// Registers the test agent for thin clients only.
inline void RegisterTestAgent() {
    using namespace clibroker;
    ClearAgentRegistry();
    RegisterSessionFactory(kClientThin, []() -> std::unique_ptr<AgentSession> { return std::make_unique<TestSession>(); });
    RegisterCallHandler(kClientThin, {'C', 0}, [](AgentSession& s) { return AsTest(s).Reply({AsTest(s).request_}); });
    RegisterCallHandler(kClientThin, {'C', 1}, [](AgentSession& s) {
        AsTest(s).retries_ = 3;
        return kCallPending;
    });
    RegisterCallHandler(kClientThin, {'C', 2}, [](AgentSession& s) { return AsTest(s).Reply({"head", AsTest(s).request_}); });
    RegisterCallHandler(kClientThin, {'C', 3},
                        [](AgentSession& s) { return AsTest(s).Reply({std::string(kBigReply, 'r')}); });
}

}  // namespace frametest
