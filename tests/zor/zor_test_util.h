// Helpers of the start/stop command's tests: running a built program with
// its output captured, the configuration of a test node, and what of the
// node's objects is still alive.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_text.h"

namespace zortest {

struct RunResult {
    int exitCode = -1;   // -1 when it had to be killed
    std::string out, err;
};

// Starts a program with the test's environment, standard input on
// /dev/null and its output in files beside the node; returns its pid.
inline pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
                   const std::string& errPath) {
    // Built before the fork: the child of a process with other threads
    // must not allocate (one of them may hold the allocator's lock).
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// The exit code of a spawned program (negative codes read back as such:
// 255 is -1), or -1000 when it had not ended within the limit and was killed.
inline int Reap(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    const int code = WEXITSTATUS(status);
    return code > 127 ? code - 256 : code;
}

inline RunResult RunProgram(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                     std::chrono::seconds limit = std::chrono::seconds(60)) {
    const std::string out = dir + "/run.out", err = dir + "/run.err";
    RunResult r;
    r.exitCode = Reap(Spawn(program, args, out, err), limit);
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
}

// Object files of the current namespace under /dev/shm.
inline std::vector<std::string> LiveObjects() {
    std::vector<std::string> found;
    const char* ns = std::getenv("ZORIPCNS");
    const std::string prefix = std::string(ns ? ns : "") + "%%";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(prefix, 0) == 0) found.push_back(file);
    }
    return found;
}

// Objects go with their last holder, which may still be ending.
inline bool WaitNoObjects(std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!LiveObjects().empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::string Join(const std::vector<std::string>& items) {
    std::ostringstream text;
    for (const auto& i : items) text << i << "\n";
    return text.str();
}

// A section body of "key = value" lines: the base lines with every key that
// the extra lines give again replaced by the extra line.
inline std::string Fields(const std::string& base, const std::string& extra) {
    auto keyOf = [](const std::string& line) { return line.substr(0, line.find(" =")); };
    std::vector<std::string> extras;
    std::istringstream extraLines(extra);
    for (std::string line; std::getline(extraLines, line);)
        if (!line.empty()) extras.push_back(line);
    std::string out;
    std::istringstream baseLines(base);
    for (std::string line; std::getline(baseLines, line);) {
        bool replaced = false;
        for (const auto& e : extras) replaced = replaced || keyOf(e) == keyOf(line);
        if (!replaced) out += line + "\n";
    }
    for (const auto& e : extras) out += e + "\n";
    return out;
}

// A node configuration in the text form of KeshUser.Conf.
inline std::string UpNode(const std::string& name, const std::string& extra = "") {
    return "[UpNodeRecord]\n" + Fields("UpName = " + name + "\nConnPort = 7000\n", extra);
}
inline std::string DownNode(const std::string& name) { return "[DownNodeRecord]\nDownName = " + name + "\n"; }
inline std::string SendQueue(const std::string& name, const std::string& dest, const std::string& extra = "") {
    return "[SendQueueRecord]\n" +
           Fields("QueSndName = " + name + "\nQueDestNode = " + dest +
                      "\nQueRcvName = R\nQueRecordNum = 10\nQueSpaceSize = 20\n",
                  extra);
}
inline std::string RecvQueue(const std::string& name, const std::string& extra = "") {
    return "[RecvQueueRecord]\n" + Fields("QueRcvName = " + name + "\nQueRecordNum = 10\nQueSpaceSize = 20\n", extra);
}

// Small counts, so that segments stay small: ProcessNum 4, ZcliProcNum 2,
// ten buffers of each pool, 20 records a buffer queue, a receive history of
// three senders of five messages; supervision and client broker off.
inline std::string SmallSystem(const std::string& extra = "") {
    return "[System]\n" + Fields("ProcessNum = 4\nZcliProcNum = 2\nQINNum = 20\nQOUTNum = 20\nQAUXNum = 20\n"
                                 "SendBufferNum = 10\nRecvBufferNum = 10\nNetSndQueNum = 3\nRcvHistoryMsgNum = 5\n"
                                 "SuperviseFlag = 0\nClientFlag = 0\n",
                                 extra);
}

// One up node UP, one send queue SQ to it, one Disk receive queue RQ.
inline std::string SmallConfig(const std::string& systemExtra = "") {
    return SmallSystem(systemExtra) + "[SelfNode]\nLocalNodeName = N0\n[UpNode]\n" + UpNode("UP") +
           "[SendQueue]\n" + SendQueue("SQ", "UP") + "[RecvQueue]\n" + RecvQueue("RQ");
}

// Points the test at the stand-in programs under standinHome, as they
// behave by default, and gives the node at root the small configuration.
inline void UseStandinNode(const std::string& root, const char* standinHome) {
    setenv("ZORHOMEDIR", standinHome, 1);
    unsetenv("ZOR_STANDIN_MONI");
    unsetenv("ZOR_STANDIN_KERNEL");
    WriteFile(root + "/conf/KeshUser.Conf", SmallConfig());
}

}  // namespace zortest
