/*
 * Answers questions about processes from the links and files under /proc. ProcessName does the
 * reading, ProcessHasName compares its result, and ProcessIsRunning applies that comparison to
 * each numbered directory until one matches.
 */
#include "service/proc_lookup.h"

#include <strings.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/process.h"

namespace service {

std::string OwnProgramPath() {
    std::error_code error;
    const auto own = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string{} : own.string();
}

std::string ProcessName(pid_t pid) {
    if (!platform::ProcessAlive(pid)) return {};
    const std::string dir = "/proc/" + std::to_string(pid);
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(dir + "/exe", error);
    if (!error) return exe.filename().string();
    // The kernel cuts comm to 15 characters, so a longer program name can't match through this
    // fallback.
    std::ifstream comm(dir + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

bool ProcessHasName(pid_t pid, std::string_view name) {
    const std::string found = ProcessName(pid);
    // Comparing sizes first keeps "zor" from matching "zord", and the empty check keeps a vanished
    // process from matching an empty name.
    return !found.empty() && found.size() == name.size() &&
           strncasecmp(found.c_str(), name.data(), name.size()) == 0;
}

bool ProcessIsRunning(std::string_view name) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string id = entry.path().filename().string();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
        if (ProcessHasName(static_cast<pid_t>(std::stol(id)), name)) return true;
    }
    return false;
}

}  // namespace service
