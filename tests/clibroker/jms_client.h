// A JMS client on the wire, for tests: Authorize as ClientType 1, then
// requests as groups and replies read back as the broker frames them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "broker_node.h"
#include "clibroker/codec_replies.h"
#include "clibroker/codec_requests.h"

namespace jmstest {

struct JmsReply {
    ReplyHead head;
    std::optional<ReplyBody> body;
    std::vector<std::uint8_t> content;  // what follows the body's fields (M 4's message)
    bool ok() const { return head.result >= 0; }
    // The decimal value of S 0 and R 0, or the text of M 1.
    std::string Text() const {
        const auto* t = body ? std::get_if<TextReply>(&*body) : nullptr;
        return t != nullptr ? t->text : "";
    }
};

class JmsClient {
public:
    explicit JmsClient(platform::TcpSocket socket);
    bool open() const { return socket_.open(); }

    // A request whose fields fit one packet, or an M 1 (its body split over
    // packets). Nothing when the connection failed.
    std::optional<JmsReply> Call(const Request& request);

    std::optional<JmsReply> SessionCreate(bool transacted, int ackMode);
    std::optional<JmsReply> Simple(char type, std::uint8_t id, std::int32_t value = 0);
    // M 1 of a JmsMessageBody, which names its destination itself.
    std::optional<JmsReply> Send(const std::vector<char>& body);
    std::optional<JmsReply> Register(const std::string& destination, int type, const std::string& subscription = "",
                                     const std::string& selector = "", int browse = 0);
    std::optional<JmsReply> Receive(std::int32_t registration, std::int64_t timeout);
    std::optional<JmsReply> Unsubscribe(const std::string& subscription);
    std::optional<JmsReply> Jndi(std::uint8_t id, std::int32_t type, const std::string& nick, const std::string& content);

private:
    std::optional<std::vector<std::uint8_t>> ReadGroup();
    platform::TcpSocket socket_;
};

}  // namespace jmstest
