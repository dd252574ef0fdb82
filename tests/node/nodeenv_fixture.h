// A node environment of its own for each test: a temporary directory tree
// named by the node's variables, a private object namespace, and the log
// writers' process state put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "node/env.h"
#include "node/log.h"

namespace nodetest {

inline constexpr const char* kNodeVars[] = {"ZORHOMEDIR",     "ZORCONFDIR",     "ZORLOGDIR", "ZORSNDFILESDIR",
                                            "ZORRCVFILESDIR", "ZORFILESDIR",    "ZORMSGDIR"};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Polls until done() holds; false after a limit meant for a broken child,
// not a slow machine.
inline bool WaitUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class NodeEnvTest : public ::testing::Test {
protected:
    // The program id the test runs as; set before CheckEnv.
    virtual int ProgramId() const { return kPrgKernel; }

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string tag = std::to_string(getpid()) + "_" + info->test_suite_name() + "." + info->name();
        for (char& c : tag)
            if (c == '/' || c == '%') c = '_';
        setenv("ZORIPCNS", ("ne" + tag).c_str(), 1);

        std::string pattern = (std::filesystem::temp_directory_path() / "nodeenv.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char* dir : {"home", "conf", "log", "files", "msg"}) std::filesystem::create_directory(root_ + "/" + dir);
        ClearNodeVars();
        setenv("ZORHOMEDIR", (root_ + "/home").c_str(), 1);
        setenv("ZORCONFDIR", (root_ + "/conf").c_str(), 1);
        setenv("ZORLOGDIR", (root_ + "/log").c_str(), 1);
        setenv("ZORFILESDIR", (root_ + "/files").c_str(), 1);
        setenv("ZORMSGDIR", (root_ + "/msg").c_str(), 1);
        SetLogPrgId(ProgramId());
        ASSERT_EQ(CheckEnv(), 0);
    }

    void TearDown() override {
        CloseLogFile();
        SetLogAttachment(-1, nullptr);
        SetDbgLevel(0);
        SetDbgMode(0);
        ClearNodeVars();
        unsetenv("ZORIPCNS");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    static void ClearNodeVars() {
        for (const char* var : kNodeVars) unsetenv(var);
    }

    std::string root_;
};

}  // namespace nodetest
