// A dialer for the tests: keeps its connections as files in FAKEDIAL_DIR.
//
//   conn.<entry>     one connection (handle "h-<entry>"), holding its state
//   calls            every call, one line each; a dial adds "overlap" when
//                    another connection exists already
//   passwords        "<entry> <password>" as each dial received it
//   dial-state       the state a new connection starts in (else connecting)
//   auto-connect     a connecting connection answers one status with
//                    "connecting", then is connected
//   dial-hold-ms     a dial waits this long before it answers
//   fail-<verb>      that call fails: its text on stderr, exit code 5
//                    (a first line "code N" picks the exit code)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path g_dir;

std::string Read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

void Append(const std::string& file, const std::string& line) { std::ofstream(g_dir / file, std::ios::app) << line << "\n"; }

std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

int FailIfAsked(const std::string& verb) {
    const fs::path file = g_dir / ("fail-" + verb);
    if (!fs::exists(file)) return 0;
    std::istringstream text(Read(file));
    std::string first;
    std::getline(text, first);
    int code = 5;
    if (first.rfind("code ", 0) == 0) {
        code = std::atoi(first.c_str() + 5);
        std::getline(text, first);
    }
    std::cerr << first << "\n";
    return code;
}

fs::path ConnOfHandle(const std::string& handle) {
    return handle.rfind("h-", 0) == 0 ? g_dir / ("conn." + handle.substr(2)) : fs::path{};
}

int Dial(const std::string& entry, const std::string& user) {
    std::string password;
    std::getline(std::cin, password);
    Append("passwords", entry + " " + password);
    for (const auto& file : fs::directory_iterator(g_dir))
        if (file.path().filename().string().rfind("conn.", 0) == 0) Append("calls", "overlap");
    if (const int failed = FailIfAsked("dial")) return failed;
    const std::string state = fs::exists(g_dir / "dial-state") ? Trim(Read(g_dir / "dial-state")) : "connecting";
    Write(g_dir / ("conn." + entry), state);
    Append("calls", "dialled " + entry + " " + user);
    if (fs::exists(g_dir / "dial-hold-ms"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(Read(g_dir / "dial-hold-ms").c_str())));
    return 0;
}

int List() {
    if (const int failed = FailIfAsked("list")) return failed;
    for (const auto& file : fs::directory_iterator(g_dir)) {
        const std::string name = file.path().filename().string();
        if (name.rfind("conn.", 0) == 0) std::cout << "h-" << name.substr(5) << " " << name.substr(5) << "\n";
    }
    return 0;
}

int Status(const std::string& handle) {
    if (const int failed = FailIfAsked("status")) return failed;
    const fs::path conn = ConnOfHandle(handle);
    if (conn.empty() || !fs::exists(conn)) {
        std::cerr << "no connection " << handle << "\n";
        return 6;
    }
    const std::string state = Trim(Read(conn));
    std::cout << state << "\n";
    if (state == "connecting" && fs::exists(g_dir / "auto-connect")) Write(conn, "connected");
    return 0;
}

int Hangup(const std::string& handle) {
    Append("calls", "hangup " + handle);
    if (const int failed = FailIfAsked("hangup")) return failed;
    const fs::path conn = ConnOfHandle(handle);
    if (conn.empty() || !fs::remove(conn)) {
        std::cerr << "no connection " << handle << "\n";
        return 6;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir = std::getenv("FAKEDIAL_DIR");
    if (dir == nullptr || argc < 2) {
        std::cerr << "usage: FAKEDIAL_DIR=dir fake_dialer dial|list|status|hangup ...\n";
        return 2;
    }
    g_dir = dir;
    const std::string verb = argv[1];
    if (verb == "dial" && argc == 4) return Dial(argv[2], argv[3]);
    if (verb == "list" && argc == 2) return List();
    if (verb == "status" && argc == 3) return Status(argv[2]);
    if (verb == "hangup" && argc == 3) return Hangup(argv[2]);
    std::cerr << "bad call\n";
    return 2;
}
