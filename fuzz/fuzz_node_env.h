// A node environment of the fuzz process's own: configuration, log, message
// and file directories under a temporary folder, and a private namespace
// for the node's named objects, set up once per process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Sets the environment up on the first call; the node's root directory.
const std::string& FuzzNodeEnv();
// A path under the node's root ("conf/KeshUser.Conf").
std::string FuzzPath(std::string_view relative);
void WriteWholeFile(const std::string& path, std::string_view content);
std::string_view AsText(const std::uint8_t* data, std::size_t size);
// Ends the run with a message: a broken promise, which the fuzzer reports.
[[noreturn]] void FuzzFail(const char* what);
