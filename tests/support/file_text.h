// Whole-file reads and writes for tests that check what a program wrote.
#pragma once

#include <unistd.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <string>

namespace zortest {

// The file's bytes; empty when it cannot be read, also when it vanishes
// while it is read (a /proc entry of a process that just ended fails with
// ESRCH).
inline std::string ReadFile(const std::string& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    } catch (const std::exception&) {
        return {};
    }
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Times `what` occurs in text (a log's lines of one kind).
inline int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace zortest
