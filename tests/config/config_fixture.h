// A configuration directory of its own for each test, with the node's
// environment pointing at it so that the error log (where the reader and the
// checks report) can be read back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config_load.h"
#include "config/keshuser_schema.h"
#include "config/parafile.h"
#include "node/env.h"
#include "node/log.h"
#include "support/file_text.h"

namespace configtest {

using zortest::Exists;
using zortest::ReadFile;
using zortest::WriteFile;

// The smallest configuration the reader accepts.
inline const std::string kMinimal = "[System]\n[SelfNode]\nLocalNodeName = N0\n";

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorconfig.XXXXXX").string();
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
        // The start command's id: it logs without the node's mutex set.
        SetLogPrgId(kPrgStart);
        ASSERT_EQ(CheckEnv(), 0);
        FreeConfigRecords();
        InstallConfigSchema();
        EventQueueMissing = false;
    }

    void TearDown() override {
        FreeConfigRecords();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string Conf() const { return Env().KeshUserConf; }
    std::string Bin() const { return Env().KeshUserBin; }
    std::string Path(const std::string& name) const { return root_ + "/conf/" + name; }

    // Writes the text under a name in the configuration directory and reads it.
    std::int32_t ReadText(const std::string& text, const std::string& name = "test.Conf") {
        WriteFile(Path(name), text);
        return ReadTxtParaFile(Path(name).c_str());
    }

    std::string Log() const { return ReadFile(Env().SysLogFile); }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

    std::string root_;
};

}  // namespace configtest
