/*
 * Plays the station's side of the agent's protocol: requests go out behind a frame header, and
 * replies come back as lines or as counted bytes. Received data gathers in pending_, which
 * ReadLine and ReadBytes share, so that bytes read past one reply are kept for the next. After
 * Connect, Authenticate has to run first, because the agent opens with its challenge line; Ask,
 * FetchFile and SendFile build on the same calls. Replies carry no request id, so they must be
 * read in the order the requests were sent.
 */
#include "station.h"

#include <poll.h>

#include "crypt/sha256.h"
#include "supervise/agent_commands.h"
#include "supervise/agent_frame.h"

namespace station {

namespace {

using Clock = std::chrono::steady_clock;

// Empty fields are kept: "a~~b" gives three fields and an empty row gives one empty field, so a
// result has at least one element.
std::vector<std::string> SplitFields(std::string_view row) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = row.find('~', at);
        fields.emplace_back(row.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return fields;
        at = end + 1;
    }
}

}  // namespace

std::vector<std::vector<std::string>> SplitRows(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        // Only text closed by ';' is a row. A reply line's trailing newline falls in the tail
        // dropped here.
        if (end == std::string_view::npos) break;
        rows.push_back(SplitFields(text.substr(0, end)));
        text.remove_prefix(end + 1);
    }
    return rows;
}

bool Station::Connect(int port) {
    sock_ = platform::ConnectTcp("127.0.0.1", port, 5s);
    // Bytes left from an earlier connection would otherwise be taken for the start of this one's
    // first line.
    pending_.clear();
    return sock_.open();
}

bool Station::SendRaw(std::string_view bytes) { return platform::SendAll(sock_, bytes, Clock::now() + 30s); }

bool Station::SendFrame(std::string_view body) { return SendRaw(FrameHeader(body.size()) + std::string(body)); }

std::string Station::ReadLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end + 1);
            pending_.erase(0, end + 1);
            return line;
        }
        char piece[65536];
        const long n = platform::RecvSome(sock_, piece);
        // A negative result ends the wait at once. Zero means nothing has arrived yet, so the loop
        // polls for up to 50 ms and tries again until the deadline.
        if (n < 0) return {};
        if (n > 0) {
            pending_.append(piece, static_cast<std::size_t>(n));
            continue;
        }
        if (Clock::now() > deadline) return {};
        pollfd p{sock_.fd(), POLLIN, 0};
        poll(&p, 1, 50);
    }
}

std::string Station::ReadBytes(std::size_t n, std::chrono::milliseconds limit) {
    // An earlier ReadLine may already have taken some of these bytes. With n = 10 and 4 pending, 4
    // come from here and 6 from the socket.
    std::string out = pending_.substr(0, std::min(n, pending_.size()));
    pending_.erase(0, out.size());
    if (out.size() < n) {
        std::string rest(n - out.size(), '\0');
        if (!platform::RecvAll(sock_, rest, Clock::now() + limit)) return {};
        out += rest;
    }
    return out;
}

std::optional<Reply> Station::Ask(std::string_view body) {
    if (!SendFrame(body)) return std::nullopt;
    std::string line = ReadLine();
    if (line.empty()) return std::nullopt;
    Reply reply;
    reply.Flag = line[0];
    reply.Rows = SplitRows(std::string_view(line).substr(1));
    // A lead of '1' announces a further line, and the line that ends the chain may carry a row
    // too: leads '1', '1', '0' after the summary can give three details.
    for (char lead = reply.Flag; lead == '1';) {
        line = ReadLine();
        if (line.empty()) return std::nullopt;
        lead = line[0];
        const auto rows = SplitRows(std::string_view(line).substr(1));
        if (!rows.empty()) reply.Details.push_back(rows[0]);
    }
    return reply;
}

// Bytes that still arrive are read and thrown away, so call this only when no further reply is
// wanted.
bool Station::ClosedByPeer(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        char piece[4096];
        const long n = platform::RecvSome(sock_, piece);
        if (n < 0) return true;
        if (n == 0) {
            pollfd p{sock_.fd(), POLLIN, 0};
            poll(&p, 1, 50);
        }
    }
    return false;
}

bool Station::Authenticate(const std::string& secret) {
    const std::string challenge = ReadLine();
    // Seven is "AUTH " plus one nonce character and the newline. The 6 below counts prefix and
    // newline: "AUTH ab" with its newline has size 8 and leaves the 2 characters "ab".
    if (challenge.rfind("AUTH ", 0) != 0 || challenge.size() < 7) return false;
    const std::string nonce = challenge.substr(5, challenge.size() - 6);
    return SendFrame(ChallengeAnswer(secret, nonce)) && ReadLine() == "\n";
}

bool Station::FetchFile(const std::string& name, std::string* text, std::string* bytes) {
    if (!SendFrame("I " + name)) return false;
    const std::string header = ReadBytes(kFrameHeaderSize);
    const auto length = ParseFrameHeader(header);
    if (!length) return false;
    *text = ReadBytes(static_cast<std::size_t>(*length));
    // The size follows the last blank, so blanks earlier in the text do no harm.
    const std::size_t blank = text->rfind(' ');
    if (blank == std::string::npos) return false;
    const std::size_t size = std::stoul(text->substr(blank + 1));
    *bytes = ReadBytes(size);
    return bytes->size() == size;
}

// Waits for no reply, so a caller can send all files of an upload in a row and then read the
// single answer. Sending "abc" as /bin/extra.txt with count 2 makes the body "H /bin/extra.txt 3 2
// " and the digest.
bool Station::SendFile(char command, const std::string& name, std::string_view bytes, int count,
                       const std::string& digest) {
    const std::string body = std::string(1, command) + " " + name + " " + std::to_string(bytes.size()) + " " +
                             std::to_string(count) + " " +
                             (digest.empty() ? zorcrypt::HexText(zorcrypt::Sha256Of(zorcrypt::Bytes(bytes))) : digest);
    return SendFrame(body) && SendRaw(bytes);
}

}  // namespace station
