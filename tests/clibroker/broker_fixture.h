// A node environment of its own for each test (the node fixture's
// directories, variables and object namespace), with the broker's error log
// named there.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "clibroker/blob.h"
#include "clibroker/cipc.h"
#include "clibroker/clilog.h"
#include "node/env.h"
#include "node/log.h"
#include "support/file_text.h"
#include "support/node_fixture.h"

namespace clibrokertest {

using zortest::Exists;
using zortest::ReadFile;
using zortest::WriteFile;

class BrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.root().empty());
        root_ = dir_.root();
        SetLogPrgId(kPrgCliBroker);
        ASSERT_EQ(CheckEnv(), 0);
        cipc_init();
        CliErrLog_Name(ErrLogPath().c_str());
        Blob_SetNodeName("N1");
    }

    void TearDown() override {
        CliLog_CloseTask();
        CliErrLog_Name("");
        cipc_init();
    }

    std::string Dir(const std::string& name) const { return root_ + "/" + name; }
    std::string ErrLogPath() const { return root_ + "/log/KeshCliBroker.sys"; }
    std::string ErrLog() const { return ReadFile(ErrLogPath()); }
    bool Logged(const std::string& text) const { return ErrLog().find(text) != std::string::npos; }

    nodefix::NodeDir dir_;  // directories, environment and object namespace
    std::string root_;
};

}  // namespace clibrokertest
