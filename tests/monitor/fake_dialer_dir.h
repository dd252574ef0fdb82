// The fake dialer's directory for one test: made on construction, chosen as
// the dialer (ZORDIALER, FAKEDIAL_DIR) of every program started from then
// on, removed with the object.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zor/zor_test_util.h"

// Every NUL-separated field of /proc/<pid>/<file> of every process we can
// read (cmdline, environ), a line per process.
inline std::string AllProcText(const char* file) {
    std::string all;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") == std::string::npos)
            all += zortest::ReadFile("/proc/" + pid + "/" + file) + '\n';
    }
    return all;
}

class FakeDialerDir {
public:
    FakeDialerDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "fakedial.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
        setenv("FAKEDIAL_DIR", path_.c_str(), 1);
        setenv("ZORDIALER", FAKE_DIALER, 1);
    }
    ~FakeDialerDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    FakeDialerDir(const FakeDialerDir&) = delete;
    FakeDialerDir& operator=(const FakeDialerDir&) = delete;

    // A control file of the dialer (see fake_dialer.cpp).
    void Set(const std::string& file, const std::string& text = "") const { std::ofstream(path_ + "/" + file) << text; }
    void Clear(const std::string& file) const { std::filesystem::remove(path_ + "/" + file); }

    std::string Read(const std::string& file) const { return zortest::ReadFile(path_ + "/" + file); }
    // Every call logged so far, one line each.
    std::vector<std::string> Calls() const {
        std::istringstream text(Read("calls"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }
    // Whether entry has a connection, and its state.
    bool Connected(const std::string& entry) const { return std::filesystem::exists(path_ + "/conn." + entry); }
    std::string State(const std::string& entry) const {
        std::string state = Read("conn." + entry);
        while (!state.empty() && state.back() == '\n') state.pop_back();
        return state;
    }

private:
    std::string path_;
};
