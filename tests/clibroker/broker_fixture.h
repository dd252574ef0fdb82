// A node environment of its own for each test: configuration, log and file
// directories under a temporary folder, the broker's error log named there
// and a private object namespace.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "clibroker/blob.h"
#include "clibroker/cipc.h"
#include "clibroker/clilog.h"
#include "node/env.h"
#include "node/log.h"
#include "platform/ipc_test_util.h"

namespace clibrokertest {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class BrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorclibroker.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char* dir : {"home", "conf", "log", "files", "msg"})
            std::filesystem::create_directory(root_ + "/" + dir);
        for (const char* var : {"ZORSNDFILESDIR", "ZORRCVFILESDIR"}) unsetenv(var);
        setenv("ZORHOMEDIR", (root_ + "/home").c_str(), 1);
        setenv("ZORCONFDIR", (root_ + "/conf").c_str(), 1);
        setenv("ZORLOGDIR", (root_ + "/log").c_str(), 1);
        setenv("ZORFILESDIR", (root_ + "/files").c_str(), 1);
        setenv("ZORMSGDIR", (root_ + "/msg").c_str(), 1);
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
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string Dir(const std::string& name) const { return root_ + "/" + name; }
    std::string ErrLogPath() const { return root_ + "/log/KeshCliBroker.sys"; }
    std::string ErrLog() const { return ReadFile(ErrLogPath()); }
    bool Logged(const std::string& text) const { return ErrLog().find(text) != std::string::npos; }

    ipctest::ScopedNamespace ns_;
    std::string root_;
};

}  // namespace clibrokertest
