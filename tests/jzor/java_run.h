// Running the Java checks: a JVM with -Xcheck:jni on the classes of this
// build, and what every run must show.
#pragma once

#include <string>
#include <vector>

#include "zor/zor_test_util.h"

namespace jzortest {

// java <checks> args..., in dir, with the node's environment of the test;
// first on the class path when given.
zortest::RunResult RunJava(const std::string& dir, const std::vector<std::string>& args,
                           const std::string& first = "");

// Exit code 0, the totals with no failure, no JNI warning, no JVM or
// sanitizer error; the output is printed for the log.
void ExpectAllPassed(const zortest::RunResult& run, const std::string& context);

}  // namespace jzortest
