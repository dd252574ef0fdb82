// When the loop keeps looking at its sockets before it sleeps: for a moment
// after bulk traffic on a line (a large send or receive, or a large send the
// socket was too full to take), and never after small messages alone.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "kernel/link/lines.h"

namespace {

using std::chrono::microseconds;

constexpr std::size_t kSmall = 1 << 10;
constexpr std::size_t kBulk = 32 << 10;

class LineSpin : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends_), 0);
        // Whatever an earlier test moved is long past.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void TearDown() override {
        close(ends_[0]);
        close(ends_[1]);
    }

    int Send(std::size_t n) {
        const std::vector<std::uint8_t> bytes(n, 'x');
        return sndBlk(ends_[0], bytes);
    }
    int Receive(std::size_t n) {
        std::vector<std::uint8_t> bytes(n);
        return rcvBlk(ends_[1], bytes);
    }
    void FillSocket() {
        while (Send(kSmall) > 0) {
        }
    }

    int ends_[2] = {-1, -1};
};

TEST_F(LineSpin, SmallMessagesNeverSpinTheLoop) {
    for (int k = 0; k < 8; ++k) {
        ASSERT_EQ(Send(kSmall), static_cast<int>(kSmall));
        ASSERT_EQ(Receive(kSmall), static_cast<int>(kSmall));
    }
    FillSocket();  // refused small sends are no stream either
    EXPECT_EQ(LineSpinBudget(), microseconds{0});
}

TEST_F(LineSpin, BulkTrafficSpinsTheLoopForAMoment) {
    const struct {
        const char* what;
        std::function<void(LineSpin&)> traffic;
    } cases[] = {
        {"a large send", [](LineSpin& t) { ASSERT_GT(t.Send(kBulk), 0); }},
        {"a large receive",
         [](LineSpin& t) {
             ASSERT_EQ(t.Send(kBulk), static_cast<int>(kBulk));
             std::this_thread::sleep_for(std::chrono::milliseconds(2));
             ASSERT_EQ(LineSpinBudget(), microseconds{0});
             ASSERT_EQ(t.Receive(kBulk), static_cast<int>(kBulk));
         }},
        {"a large send refused by a full socket",
         [](LineSpin& t) {
             t.FillSocket();
             std::this_thread::sleep_for(std::chrono::milliseconds(2));
             ASSERT_EQ(t.Send(kBulk), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A test thread kept off the CPU for the whole moment (a loaded
        // machine) finds it past already: such a try is made again.
        microseconds budget{0};
        for (int attempt = 0; attempt < 5 && budget == microseconds{0}; ++attempt) {
            TearDown();
            SetUp();
            c.traffic(*this);
            budget = LineSpinBudget();
        }
        EXPECT_GT(budget, microseconds{0});
        EXPECT_LE(budget, microseconds{1000});
        std::this_thread::sleep_for(budget + microseconds{100});
        EXPECT_EQ(LineSpinBudget(), microseconds{0});
    }
}

}  // namespace
