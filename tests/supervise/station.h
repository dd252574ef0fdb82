// A supervising station for the tests: speaks the agent's frames over
// 127.0.0.1 and reads its replies.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp_stream.h"

namespace station {

using namespace std::chrono_literals;

// A report's reply: the summary's flag and rows (fields split), and the
// detail frames' rows.
struct Reply {
    char Flag = 0;
    std::vector<std::vector<std::string>> Rows;
    std::vector<std::vector<std::string>> Details;
};

// "a~b;c~d;" into rows of fields.
std::vector<std::vector<std::string>> SplitRows(std::string_view text);

class Station {
public:
    bool Connect(int port);
    bool SendFrame(std::string_view body);
    bool SendRaw(std::string_view bytes);
    // A line with its newline, empty when none came in time.
    std::string ReadLine(std::chrono::milliseconds limit = 30s);
    std::string ReadBytes(std::size_t n, std::chrono::milliseconds limit = 30s);
    // Sends a report request and reads its reply.
    std::optional<Reply> Ask(std::string_view body);
    // True when the agent closed the connection within limit.
    bool ClosedByPeer(std::chrono::milliseconds limit = 30s);
    // Reads the challenge and answers it with secret; true when accepted.
    bool Authenticate(const std::string& secret);
    // I: the file frame's text and the file's bytes.
    bool FetchFile(const std::string& name, std::string* text, std::string* bytes);
    // J or H: the frame with the bytes' SHA-256 (or digest when given),
    // then the bytes.
    bool SendFile(char command, const std::string& name, std::string_view bytes, int count = 1,
                  const std::string& digest = "");

private:
    platform::TcpSocket sock_;
    std::string pending_;
};

}  // namespace station
