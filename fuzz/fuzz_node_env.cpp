/*
 * Builds a temporary node directory on the first call, points the node's environment variables at
 * it and has CheckEnv accept the result; later calls return the same root. FuzzPath runs this
 * setup by itself, so code that needs the environment without a path must call FuzzNodeEnv first.
 * A failed directory creation or a refused environment ends the process through FuzzFail.
 */
#include "fuzz_node_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "node/env.h"
#include "node/log.h"

const std::string& FuzzNodeEnv() {
    static const std::string root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorfuzz.XXXXXX").string();
        // mkdtemp replaces the X's in place, so from here on pattern is the real root that the
        // variables and the return value are built from.
        if (!mkdtemp(pattern.data())) FuzzFail("no temporary directory");
        for (const char* dir : {"home", "conf", "log", "files", "msg"})
            std::filesystem::create_directory(pattern + "/" + dir);
        setenv("ZORHOMEDIR", (pattern + "/home").c_str(), 1);
        setenv("ZORCONFDIR", (pattern + "/conf").c_str(), 1);
        setenv("ZORLOGDIR", (pattern + "/log").c_str(), 1);
        setenv("ZORFILESDIR", (pattern + "/files").c_str(), 1);
        setenv("ZORMSGDIR", (pattern + "/msg").c_str(), 1);
        // A namespace of the process's own unless the runner gives one.
        setenv("ZORIPCNS", ("zorfuzz" + std::to_string(getpid())).c_str(), 0);
        SetLogPrgId(kPrgStart);
        if (CheckEnv() != 0) FuzzFail("node environment refused");
        // The directory goes at exit; its name is kept where no destructor
        // reaches it before the handler runs.
        static std::array<char, 4096> cleanup{};
        // copy adds no terminator; the zeroed array and the byte held back supply it.
        pattern.copy(cleanup.data(), cleanup.size() - 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(cleanup.data(), ec);
        });
        return pattern;
    }();
    return root;
}

std::string FuzzPath(std::string_view relative) { return FuzzNodeEnv() + "/" + std::string(relative); }

void WriteWholeFile(const std::string& path, std::string_view content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// abort skips the exit handlers, so the temporary directory outlives a failed run.
void FuzzFail(const char* what) {
    std::fprintf(stderr, "fuzz promise broken: %s\n", what);
    std::abort();
}
