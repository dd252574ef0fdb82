// A file message that crosses a line compressed and encrypted is restored
// in place by its get on HUB; a get outside a transaction that fails half
// way, or whose reader is killed before the message is taken, leaves the
// received file as it came, and the next get restores it whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e_node.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using e2e::PairNode;

std::string ReceivingHubConfig(int port) {
    return e2e::TracedLinkSystem(port) + "[SelfNode]\nLocalNodeName = HUB\n[DownNode]\n" + zortest::DownNode("LEAF") +
           "[RecvQueue]\n" + zortest::RecvQueue("R");
}

std::string SendingLeafConfig(int hubPort) {
    return e2e::TracedLinkSystem(e2e::FreePort()) + "[SelfNode]\nLocalNodeName = LEAF\n[UpNode]\n" +
           zortest::UpNode("HUB", "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(hubPort) +
                                      "\nBeatTime = 1\nDeadTime = 10\nConnTime = 10\nConnWaitTime = 1\n") +
           "[SendQueue]\n" + zortest::SendQueue("TOHUB", "HUB", "QueRcvName = R\n");
}

constexpr const char* kReceivedName = "got.txt";

class ReceivedFile : public e2e::HubAndLeafTest {
protected:
    ReceivedFile() : HubAndLeafTest(ReceivingHubConfig, SendingLeafConfig) {}

    void SetUp() override {
        for (const PairNode* node : {&hub_, &leaf_}) UseCompressLib(*node, ZORGZ_LIBRARY);
        ASSERT_NO_FATAL_FAILURE(HubAndLeafTest::SetUp());
        // Text, so that compression pays and the flag stays on.
        for (int k = 0; k < 400; ++k) text_ += "line " + std::to_string(k) + " of the file\n";
        zortest::WriteFile(leaf_.FilesDir() + "/sent.txt", text_);
        leaf_.Use();
        ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                      std::string names = std::string("sent.txt ") + kReceivedName;
                      ZORMSG_INFO info = e2e::Attributes("TOHUB", "file", FILE_MSG, names.size());
                      info.CompressFlag = 1;
                      info.CryptFlag = 1;
                      ASSERT_EQ(zor_putmsg(&id, &info, names.data(), 60), 0) << id.zorerrno;
                      ASSERT_EQ(info.CompressFlag, 1);
                  }),
                  0)
            << leaf_.SysLog();
        ASSERT_TRUE(e2e::WaitFor([&] { return std::filesystem::exists(Received()); }, 60s)) << hub_.SysLog();
    }

    // The compression library the node's programs load.
    static void UseCompressLib(const PairNode& node, const char* library) {
        const std::string path = node.LibDir() + "/libzorgz.so";
        std::filesystem::remove(path);
        std::filesystem::create_symlink(library, path);
    }
    std::string Received() const { return hub_.FilesDir() + "/" + kReceivedName; }

    // One get of R on HUB outside a transaction: "ok" or "error <n>".
    std::string GetOnce() {
        hub_.Use();
        const std::string outcome = hub_.LogDir() + "/outcome.txt";
        zortest::WriteFile(outcome, "");
        EXPECT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                      ZORMSG_INFO info{};
                      std::snprintf(info.QueName, sizeof info.QueName, "R");
                      char* content = nullptr;
                      const bool got = zor_getmsg(&id, &info, &content, 30) == 0;
                      zortest::WriteFile(outcome, got ? "ok" : "error " + std::to_string(id.zorerrno));
                  }),
                  0);
        return zortest::ReadFile(outcome);
    }

    std::string text_;
};

// The compression library on HUB lacks its file entry for one get: the
// file is decrypted, cannot be uncompressed, and goes back as it came.
TEST_F(ReceivedFile, AGetThatFailsHalfWayLeavesTheFileAsItCame) {
    const std::string arrived = zortest::ReadFile(Received());
    UseCompressLib(hub_, ZORGZ_PARTIAL);
    EXPECT_EQ(GetOnce(), "error 11") << hub_.SysLog();
    EXPECT_TRUE(zortest::ReadFile(Received()) == arrived);

    UseCompressLib(hub_, ZORGZ_LIBRARY);
    EXPECT_EQ(GetOnce(), "ok") << hub_.SysLog();
    EXPECT_TRUE(zortest::ReadFile(Received()) == text_);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(hub_.FilesDir()), {}), 1)
        << "only the received file is left";
}

// The reader stops once the file is restored, before its queue is told the
// message is taken, and is killed: the message comes back, and the next
// get starts from the file as it came.
TEST_F(ReceivedFile, AReaderKilledBeforeTheMessageIsTakenLeavesTheFileToTheNextGet) {
    hub_.Use();
    const pid_t victim = nodefix::StartChild([&] {
        setenv("ZOR_STOP_AT", "get.restored", 1);
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        ZORMSG_INFO info{};
        std::snprintf(info.QueName, sizeof info.QueName, "R");
        char* content = nullptr;
        zor_getmsg(&id, &info, &content, 30);
        ADD_FAILURE() << "not stopped at get.restored";
    });
    ASSERT_TRUE(e2e::WaitFor([&] { return e2e::Stopped(victim); }, 30s)) << hub_.SysLog();
    e2e::KillAndReap(victim);

    EXPECT_EQ(GetOnce(), "ok") << hub_.SysLog();
    EXPECT_TRUE(zortest::ReadFile(Received()) == text_);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(hub_.FilesDir()), {}), 1)
        << "only the received file is left";
}

}  // namespace
