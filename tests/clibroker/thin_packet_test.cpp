// The packet state machine of a thin client's connection: a put's group is
// assembled into its content holder whatever its packet split; overruns,
// refused fields and a group that changes its call end the connection; a
// file that exists is left alone and the rest of its group dropped; a reply
// streams its body and content in pieces of any size.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "broker_fixture.h"
#include "clibroker/codec_message_part.h"
#include "clibroker/thin_packet.h"

namespace {

using clibroker::BodyState;
using clibroker::ThinPacket;
using clibroker::ThinReply;
using clibrokertest::BrokerTest;
using clibrokertest::ReadFile;
using clibrokertest::WriteFile;
using Bytes = std::vector<std::uint8_t>;

std::string Content(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 37 + i / 251);
    return s;
}

Request PutRequest(char msgType, std::size_t length) {
    MsgRequest r{17, 0, {}};
    r.info.MsgType = msgType;
    std::strcpy(r.info.QueName, "Q1");
    r.info.MsgLen = static_cast<std::int32_t>(length);
    return {{'C', 2}, r};
}

// The packets of a put group: the request's packet, the message part's
// fields with the first content bytes, then the rest of the content, the
// content cut into pieces of at most split bytes.
std::vector<Bytes> PutPackets(const Request& request, const std::string& fileName, const std::string& content,
                              std::size_t split) {
    std::vector<Bytes> packets{*EncodeRequest(kClientThin, request)};
    const char msgType = std::get<MsgRequest>(request.fields).info.MsgType;
    packets.push_back(EncodeMessagePart(request.head, msgType, {fileName, static_cast<std::int64_t>(content.size())}));
    for (std::size_t at = 0; at < content.size(); at += split) {
        Bytes& into = at == 0 ? packets.back() : packets.emplace_back();
        into.insert(into.end(), content.begin() + static_cast<long>(at),
                    content.begin() + static_cast<long>(std::min(content.size(), at + split)));
    }
    return packets;
}

std::int64_t Total(const std::vector<Bytes>& packets) {
    std::int64_t n = 0;
    for (const Bytes& p : packets) n += static_cast<std::int64_t>(p.size());
    return n;
}

// 0 when every step took the group, else the first failing step's result.
int Analyze(ThinPacket& packet, const std::vector<Bytes>& packets, std::int64_t groupLength) {
    if (const int r = packet.AnalyzeBegin(groupLength); r != 0) return r;
    for (const Bytes& p : packets)
        if (const int r = packet.Analyze(p); r != 0) return r;
    return packet.AnalyzeEnd();
}

std::string ReadPart(ThinPacket& packet, int part, std::size_t piece) {
    std::string out;
    std::string buffer(piece, '\0');
    while (static_cast<std::int64_t>(out.size()) < packet.PartLength(part)) {
        const long n = packet.Read(part, buffer);
        if (n <= 0) break;
        out.append(buffer, 0, static_cast<std::size_t>(n));
    }
    return out;
}

class ThinPacketTest : public BrokerTest {};

TEST_F(ThinPacketTest, PutGroupsAreAssembledWhateverTheirSplit) {
    struct Case {
        char msgType;
        std::size_t size;
        std::size_t split;
    } cases[] = {{BUF_MSG, 0, 64}, {BUF_MSG, 300, 1}, {BUF_MSG, 10000, 4000}, {BUF_MSG, 10000, 33},
                 {FILE_MSG, 0, 64}, {FILE_MSG, 5000, 7}, {FILE_MSG, 70000, 4096}};
    int made = 0;
    for (const Case& c : cases) {
        const std::string content = Content(c.size);
        const std::string name = "in/put" + std::to_string(made++) + ".dat";
        ThinPacket packet;
        const auto packets = PutPackets(PutRequest(c.msgType, c.size), name, content, c.split);
        ASSERT_EQ(Analyze(packet, packets, Total(packets)), 0) << c.size << "/" << c.split;
        ASSERT_EQ(packet.bodyState(), BodyState::kReceived);
        MsgContent& held = packet.content();
        ASSERT_EQ(held.ValueSize, static_cast<std::int64_t>(c.size));
        std::string back(c.size, '\0');
        EXPECT_EQ(MsgContent_ReadValue(&held, 0, static_cast<std::int64_t>(c.size), back.data()),
                  static_cast<std::int64_t>(c.size));
        EXPECT_EQ(back, content);
        if (c.msgType == FILE_MSG) {
            EXPECT_EQ(ReadFile(Env().SndFilesDir + "/" + name), content);
        }
        // Released with the packet: a file not handed on goes.
        packet.Close();
        if (c.msgType == FILE_MSG) {
            EXPECT_FALSE(std::filesystem::exists(Env().SndFilesDir + "/" + name));
        }
    }
}

TEST_F(ThinPacketTest, AFileThatExistsIsLeftAloneAndTheGroupDropped) {
    std::filesystem::create_directories(Env().SndFilesDir);
    const std::string path = Env().SndFilesDir + "/taken.dat";
    WriteFile(path, "kept");
    ThinPacket packet;
    const auto packets = PutPackets(PutRequest(FILE_MSG, 9000), "taken.dat", Content(9000), 1000);
    ASSERT_EQ(Analyze(packet, packets, Total(packets)), 0);
    EXPECT_EQ(packet.bodyState(), BodyState::kFileExists);
    packet.Close();
    EXPECT_EQ(ReadFile(path), "kept");
}

// A name that would lead out of the directory is refused for the call
// alone: the group is taken (and dropped), so the connection stays.
TEST_F(ThinPacketTest, ANameLeadingOutOfTheDirectoryIsRefusedAndTheGroupDropped) {
    std::filesystem::create_directories(Env().SndFilesDir + "/a");
    for (const char* name : {"../x", "/tmp/x", "a/../../x", "\\x", "a\\..\\..\\x", "", "./x"}) {
        SCOPED_TRACE(name);
        ThinPacket packet;
        const auto packets = PutPackets(PutRequest(FILE_MSG, 3000), name, Content(3000), 1000);
        ASSERT_EQ(Analyze(packet, packets, Total(packets)), 0);
        EXPECT_EQ(packet.bodyState(), BodyState::kNameRefused);
        packet.Close();
    }
    EXPECT_FALSE(std::filesystem::exists(Env().SndFilesDir + "/../x"));
}

TEST_F(ThinPacketTest, GroupsThatCannotBeTakenEndTheConnection) {
    const std::string content = Content(100);
    const auto put = PutPackets(PutRequest(BUF_MSG, 100), "", content, 50);
    Bytes getLogin = *EncodeRequest(kClientThin, {{'C', 0}, ValueRequest{0}});
    Bytes getLogout = *EncodeRequest(kClientThin, {{'C', 1}, ValueRequest{0}});
    struct Case {
        const char* what;
        std::vector<Bytes> packets;
        std::int64_t groupLength;
    } cases[] = {
        {"packets beyond the group", put, Total(put) - 1},
        {"a group shorter than announced", put, Total(put) + 1},
        {"a call unknown to thin clients", {Bytes{'M', 1, 0, 0}}, 4},
        {"a first packet too short for its fields", {Bytes{'C', 0, 0}}, 3},
        {"a later packet of another call", {getLogin, getLogout}, Total({getLogin, getLogout})},
        {"content beyond its declared length", {put[0], put[1], put[2], Bytes{'x'}}, Total(put) + 1},
    };
    for (const Case& c : cases) {
        ThinPacket packet;
        EXPECT_EQ(Analyze(packet, c.packets, c.groupLength), -1) << c.what;
    }
}

TEST_F(ThinPacketTest, RepliesStreamTheirBodyAndContentInAnyPieces) {
    const std::string content = Content(20000);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{333}, std::size_t{65536}}) {
        ThinPacket packet;
        ThinReply reply;
        reply.head = {'C', 3};
        MsgReply body{21, {}, {}, {}, {}, static_cast<std::int64_t>(content.size())};
        body.info.MsgType = BUF_MSG;
        reply.body = body;
        ASSERT_EQ(MsgContent_InitMemory(&reply.content, static_cast<std::int64_t>(content.size()), content.data()), 0);
        ASSERT_EQ(packet.Compose(reply), 0);
        ASSERT_EQ(packet.Parts(), 2);
        const Bytes head = EncodeReplyHead(kClientThin, {{'C', 3}, 0, 0, {}});
        EXPECT_EQ(ReadPart(packet, 0, piece), std::string(head.begin(), head.end()));
        const Bytes fields = *EncodeReplyBody(kClientThin, {'C', 3}, body).bytes;
        EXPECT_EQ(ReadPart(packet, 1, piece), std::string(fields.begin(), fields.end()) + content) << piece;
        packet.SendEnd();
        EXPECT_EQ(packet.Parts(), 0);
    }
    // A failure is the head alone, and a file meant to go goes with the reply.
    std::filesystem::create_directories(Env().RcvFilesDir);
    const std::string path = Env().RcvFilesDir + "/sent.dat";
    WriteFile(path, content);
    ThinPacket packet;
    ThinReply failed;
    failed.head = {'C', 3};
    failed.result = -1;
    failed.zorErrno = 7;
    failed.body = MsgReply{};
    ASSERT_EQ(MsgContent_InitSendFile(&failed.content, 1, Env().RcvFilesDir.c_str(), "sent.dat"), 0);
    ASSERT_EQ(MsgContent_SetDeleteFlag(&failed.content, 1), 0);
    ASSERT_EQ(packet.Compose(failed), 0);
    EXPECT_EQ(packet.Parts(), 1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
