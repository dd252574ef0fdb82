// A kernel view over test-owned tables for the link modules: the node's
// System record, U up-node rows, and U + 5 lines (line 0 listens, lines
// 1..U are up nodes, the rest down-node slots) with their send and receive
// states and buffers, and a node directory for the logs. The process's view
// is restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/kernel_steps.h"
#include "kernel/records/lines_records.h"
#include "node/env.h"
#include "node/exitlib.h"
#include "node/log.h"
#include "node/segments.h"
#include "support/node_fixture.h"

class LinkTestView : public ::testing::Test {
protected:
    static constexpr int kUpNodes = 1;
    static constexpr int kUpLine = 1;
    static constexpr int kDownLine = 2;

    void SetUp() override {
        SetLogPrgId(kPrgStart);
        ASSERT_EQ(CheckEnv(), 0);
        saved_ = View().Krnl;
        head_.UpNodeNum = kUpNodes;
        head_.LineNum = kUpNodes + 5;
        sips_.assign(static_cast<std::size_t>(head_.LineNum), SIP{});
        ups_.assign(kUpNodes, UpNodeRecord{});
        ctrl_ = std::make_unique<KrnlCtrl>();
        const auto lines = static_cast<std::size_t>(head_.LineNum);
        sndStates_.assign(lines, LineSndState{});
        rcvStates_.assign(lines, LineRcvState{});
        sndBufs_.assign(lines * kLineBufSize, std::byte{0});
        rcvBufs_.assign(lines * kLineBufSize, std::byte{0});
        View().Krnl.LineSndState = reinterpret_cast<std::byte*>(sndStates_.data());
        View().Krnl.LineRcvState = reinterpret_cast<std::byte*>(rcvStates_.data());
        View().Krnl.LineSndBuf = sndBufs_.data();
        View().Krnl.LineRcvBuf = rcvBufs_.data();
        View().Krnl.Head = &head_;
        View().Krnl.Ctrl = ctrl_.get();
        View().Krnl.UpNode = ups_.data();
        View().Krnl.SIP = reinterpret_cast<std::byte*>(sips_.data());
        SetLocalName("NODEA");
        std::strcpy(ups_[0].UpName, "NODEB");
    }
    void TearDown() override {
        View().Krnl = saved_;
        UnloadChannelExit();  // the next test may load another library
        unsetenv("ZORHOMEDIR");
    }

    void SetLocalName(const char* name) {
        std::memset(ctrl_->Sys.LocalNodeName, 0, sizeof ctrl_->Sys.LocalNodeName);
        std::strcpy(ctrl_->Sys.LocalNodeName, name);
    }
    static void UseExitHome(const char* home) { setenv("ZORHOMEDIR", home, 1); }
    bool Logged(const std::string& text) const { return dir_.SysLogText().find(text) != std::string::npos; }

    SIP& Line(int i) { return sips_[static_cast<std::size_t>(i)]; }
    System& Sys() { return ctrl_->Sys; }
    UpNodeRecord& Up() { return ups_[0]; }

    nodefix::NodeDir dir_;

private:
    KrnlShmView saved_;
    KrnlShmHead head_{};
    std::vector<SIP> sips_;
    std::vector<UpNodeRecord> ups_;
    std::unique_ptr<KrnlCtrl> ctrl_;
    std::vector<LineSndState> sndStates_;
    std::vector<LineRcvState> rcvStates_;
    std::vector<std::byte> sndBufs_;
    std::vector<std::byte> rcvBufs_;
};
