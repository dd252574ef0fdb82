// The framing of the client broker: golden bytes of its heads, the assembly
// of groups read a byte at a time, every input that closes a connection, and
// sends resumed after the socket filled up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker_fixture.h"
#include "clibroker/framing.h"
#include "clibroker/socket_comm.h"
#include "frame_peer.h"

namespace {

using namespace clibroker;
using namespace std::chrono_literals;
using frametest::Bytes;

// Checks the broker's framing in two steps: first the functions that encode heads and parse the
// length text, then SocketComm working over a socket pair. For input, a test writes raw bytes at
// the client end and collects what Receive reports as a list of events. For output, it fills
// DataArea, calls SendDataPacket, and compares what the client end drains. The fixture owns both
// buffers and lends them to SocketComm in Init, which comes before Attach. kBlock is the most data
// one packet may carry, and it sizes both buffers.
constexpr int kBlock = 1024;

TEST(FramingBytes, HeadsMatchTheirWireForm) {
    // The text takes bytes 2 to 33, so a single digit stands at 33, after 31 blanks, with the NUL
    // at 34.
    Bytes group(35, ' ');
    group[0] = group[1] = 0xFF;
    group[33] = '7';
    group[34] = 0;
    const GroupHeadBytes seven = EncodeGroupHead(7);
    EXPECT_EQ(Bytes(seven.begin(), seven.end()), group);

    const GroupHeadBytes big = EncodeGroupHead(1234567890123LL);
    // The slice drops the two prefix bytes and the NUL. 19 blanks and 13 digits fill the 32
    // characters, with a length too large for 32 bits.
    EXPECT_EQ(std::string(big.begin() + 2, big.end() - 1), std::string(19, ' ') + "1234567890123");

    // Four different bytes show the order on the wire: the highest comes first.
    const PacketHeadBytes packet = EncodePacketHead(0x01020304);
    EXPECT_EQ(Bytes(packet.begin(), packet.end()), (Bytes{0xFC, 0xFC, 0x01, 0x02, 0x03, 0x04}));
    const PacketHeadBytes beat = EncodeBeat();
    EXPECT_EQ(Bytes(beat.begin(), beat.end()), (Bytes{0xFB, 0xFB, 0, 0, 0, 0}));
}

TEST(FramingBytes, GroupTextParsesOnlyNumbers) {
    // Blanks may surround a number but not split it. Both 64-bit limits parse, and one above the
    // upper limit is refused, not wrapped or clamped. A negative number still parses here; Receive
    // is what rejects it as a group length.
    struct Case {
        std::string text;
        std::optional<std::int64_t> length;
    } cases[] = {
        {std::string(31, ' ') + "5", 5},
        {"12", 12},
        {"  -3   ", -3},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"12x", std::nullopt},
        {"1 2", std::nullopt},
        {"+", std::nullopt},
    };
    for (const Case& c : cases) {
        // Zero filling puts a NUL behind shorter texts, as the parser is given the full field
        // whatever the text's length.
        std::uint8_t text[kGroupTextSize] = {};
        std::copy(c.text.begin(), c.text.end(), text);
        EXPECT_EQ(ParseGroupText(std::span<const std::uint8_t, kGroupTextSize>(text, kGroupTextSize)), c.length) << c.text;
    }
}

// One event of the receive side: its result and what it carried.
struct Event {
    int result;
    std::string data;
    // The default lets packet events be written with two values; only a group head carries a
    // length.
    long long groupLength = 0;
    bool operator==(const Event&) const = default;
};

// Lets a failed comparison of event lists print readable events.
std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << "{" << e.result << ", \"" << e.data << "\", " << e.groupLength << "}";
}

class FramingTest : public clibrokertest::BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        // The 120 is the dead time in seconds that the last test measures against.
        comm_.Init(receive_, send_, 0, 120);
        // From here comm_ owns the broker end's descriptor; pair_ will close only the client end.
        comm_.Attach(pair_.TakeBroker());
    }
    void TearDown() override {
        comm_.Close();
        BrokerTest::TearDown();
    }

    // Reads until nothing more comes, recording every event but "nothing yet";
    // a failure or close ends the list.
    std::vector<Event> ReadAll() {
        std::vector<Event> events;
        for (int r;;) {
            std::span<const std::uint8_t> data;
            std::int64_t length = 0;
            r = comm_.Receive(&data, &length);
            if (r == kRcvNothing) return events;
            // The length is kept only for a group head, so the other events compare equal whatever
            // Receive left in it.
            Event e{r, {}, r == kRcvGroupHead ? length : 0};
            // data is only a view, so its bytes are copied into the event before another Receive
            // can reuse the buffer.
            if (r == kRcvPacket || r == kRcvGroupEnd) e.data.assign(data.begin(), data.end());
            events.push_back(e);
            if (r == kRcvFailed || r == kRcvPeerClosed) return events;
        }
    }

    // Feeds the bytes one at a time, reading after each.
    std::vector<Event> Trickle(const Bytes& bytes) {
        // Reading after each byte splits every head and packet at every possible point; an
        // incomplete piece must give "nothing yet" and be continued by the next read.
        std::vector<Event> events;
        for (std::uint8_t b : bytes) {
            EXPECT_TRUE(pair_.Write({b}));
            for (const Event& e : ReadAll()) events.push_back(e);
        }
        return events;
    }

    frametest::SocketPair pair_;
    std::vector<std::uint8_t> receive_ = std::vector<std::uint8_t>(kBlock);
    std::vector<std::uint8_t> send_ = std::vector<std::uint8_t>(kBlock + kPacketHeadSize);
    SocketComm comm_;
};

TEST_F(FramingTest, GroupsReadAByteAtATimeAreAssembled) {
    using frametest::Packet;
    // The group of 10 arrives as 4 + 6 bytes: the first packet leaves it open and is a kRcvPacket,
    // the second completes it and is the kRcvGroupEnd. The beats before and between groups produce
    // no event.
    const Bytes stream = frametest::Join({frametest::Beat(), frametest::GroupHead(10), Packet("abcd"), Packet("efghij"),
                                          frametest::Beat(), frametest::Group("x")});
    const std::vector<Event> want{{kRcvGroupHead, "", 10}, {kRcvPacket, "abcd"}, {kRcvGroupEnd, "efghij"},
                                  {kRcvGroupHead, "", 1}, {kRcvGroupEnd, "x"}};
    EXPECT_EQ(Trickle(stream), want);
}

TEST_F(FramingTest, WholeGroupsInOneWriteComeOutOneEventPerRead) {
    // The second group is a single packet of exactly kBlock bytes, the largest size accepted.
    ASSERT_TRUE(pair_.Write(frametest::Join({frametest::Group("first"), frametest::Group(std::string(kBlock, 'b'))})));
    const std::vector<Event> want{{kRcvGroupHead, "", 5}, {kRcvGroupEnd, "first"}, {kRcvGroupHead, "", kBlock},
                                  {kRcvGroupEnd, std::string(kBlock, 'b')}};
    EXPECT_EQ(ReadAll(), want);
}

TEST_F(FramingTest, BadInputClosesTheConnection) {
    using frametest::Join;
    // Each stream ends in kRcvFailed with its own log text. In the last case the beat resets the
    // group's counts, so the two bytes after it are logged as 2 against a group of 0, not as 4
    // against 4.
    struct Case {
        const char* what;
        Bytes stream;
        const char* logged;
    } cases[] = {
        {"group length 0", frametest::GroupHead(0), "grouplen="},
        {"negative group length", frametest::GroupHead(-5), "grouplen="},
        {"group length not a number", frametest::GroupHeadText("twelve"), "grouplen="},
        {"unknown prefix", {0x12, 0x34, 0, 0, 0, 1}, "prefix=1234"},
        {"packet above the max length", Join({frametest::GroupHead(kBlock + 1), frametest::PacketHead(kBlock + 1)}),
         "exceed the max packetlen"},
        {"packet of length 0", Join({frametest::GroupHead(4), frametest::PacketHead(0)}), "shouldn't greate"},
        {"negative packet length", Join({frametest::GroupHead(4), frametest::PacketHead(-1)}), "shouldn't greate"},
        {"packets beyond the group", Join({frametest::GroupHead(3), frametest::Packet("abcd")}), "exceed. rcv:4 > group:3"},
        {"packet outside a group", frametest::Packet("a"), "exceed. rcv:1 > group:0"},
        {"beat inside a group", Join({frametest::GroupHead(4), frametest::Packet("ab"), frametest::Beat(), frametest::Packet("cd")}),
         "exceed. rcv:2 > group:0"},
    };
    for (const Case& c : cases) {
        // A failed connection cannot be used again, so each case gets its own pair and SocketComm;
        // the fixture's buffers are borrowed, as its own comm_ is idle here.
        frametest::SocketPair pair;
        SocketComm comm;
        comm.Init(receive_, send_, 0, 120);
        comm.Attach(pair.TakeBroker());
        ASSERT_TRUE(pair.Write(c.stream));
        int r = kRcvNothing;
        // Valid heads and packets before the fault are reported first, so several reads may be
        // needed. The limit turns a stream that is wrongly accepted into a failed check instead of
        // an endless loop.
        for (int i = 0; i < 10 && r != kRcvFailed; ++i) {
            std::span<const std::uint8_t> data;
            std::int64_t length = 0;
            r = comm.Receive(&data, &length);
        }
        EXPECT_EQ(r, kRcvFailed) << c.what;
        EXPECT_TRUE(Logged(c.logged)) << c.what;
        comm.Close();
    }
}

TEST_F(FramingTest, PeerCloseMidPacketIsReported) {
    ASSERT_TRUE(pair_.Write(frametest::Join({frametest::GroupHead(4), frametest::PacketHead(4), {'a', 'b'}})));
    close(pair_.client);
    // Marks the descriptor as closed, so the pair's destructor does not close it a second time.
    pair_.client = -1;
    // The first pass delivers the head and stops at the half packet with "nothing yet"; the close
    // shows only on the next pass.
    ASSERT_EQ(ReadAll(), (std::vector<Event>{{kRcvGroupHead, "", 4}}));
    const std::vector<Event> events = ReadAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.back().result, kRcvPeerClosed);
}

TEST_F(FramingTest, SendsGroupsAndResumesWhenTheSocketFills) {
    ASSERT_EQ(comm_.SendGroupHead(3), kSendDone);
    std::span<std::uint8_t> area = comm_.DataArea();
    ASSERT_EQ(area.size(), static_cast<std::size_t>(kBlock));
    std::copy_n("xyz", 3, area.begin());
    ASSERT_EQ(comm_.SendDataPacket(3), kSendDone);
    EXPECT_EQ(pair_.Drain(), frametest::Group("xyz"));

    // Full packets until the socket takes no more; the rest is sent as the
    // peer reads.
    std::size_t packets = 0;
    // The loop ends with the first packet the socket takes only in part. That packet is counted
    // too, since its remainder is sent later.
    int r = kSendDone;
    while (r == kSendDone) {
        area = comm_.DataArea();
        // One letter per packet, so bytes lost, repeated or out of order at a resume show up in
        // the comparison below.
        std::fill(area.begin(), area.end(), static_cast<std::uint8_t>('a' + packets % 26));
        r = comm_.SendDataPacket(kBlock);
        ++packets;
    }
    ASSERT_EQ(r, kSendPartly);
    // The buffer still holds unsent bytes, so no area is offered until the pending send is done.
    EXPECT_TRUE(comm_.DataArea().empty());
    EXPECT_FALSE(comm_.IsDeadTimeout(SocketComm::IdleClock::now() + 1000s)) << "a pending send is never dead";
    Bytes received;
    for (int i = 0; i < 1000 && comm_.SendPending() == kSendPartly; ++i) {
        const Bytes more = pair_.Drain();
        received.insert(received.end(), more.begin(), more.end());
    }
    // The SendPending call that finished the job ended the loop before its bytes were drained, so
    // they are collected here.
    const Bytes rest = pair_.Drain();
    received.insert(received.end(), rest.begin(), rest.end());
    ASSERT_EQ(received.size(), packets * (kBlock + kPacketHeadSize));
    for (std::size_t p = 0; p < packets; ++p) {
        // Packet p starts at p * 1030, a head of 6 and 1024 bytes of data; offsets 6 and 1029 are
        // the first and last data bytes.
        const auto at = received.begin() + static_cast<long>(p * (kBlock + kPacketHeadSize));
        EXPECT_EQ(Bytes(at, at + 6), frametest::PacketHead(kBlock));
        EXPECT_EQ(at[6], 'a' + p % 26);
        EXPECT_EQ(at[kBlock + 5], 'a' + p % 26);
    }
}

TEST_F(FramingTest, DeadTimeCountsFromTheLastHead) {
    // Nothing has arrived yet, so the time runs from the fixture's setup. The checks keep a
    // distance of a second or more from the limit, so the test's own running time does not decide
    // them.
    const auto now = SocketComm::IdleClock::now();
    EXPECT_FALSE(comm_.IsDeadTimeout(now + 100s));
    EXPECT_TRUE(comm_.IsDeadTimeout(now + 122s));
    comm_.SetDeadTime(5);
    EXPECT_TRUE(comm_.IsDeadTimeout(SocketComm::IdleClock::now() + 6s));
    EXPECT_FALSE(comm_.IsDeadTimeout(SocketComm::IdleClock::now() + 4s));
}

}  // namespace
