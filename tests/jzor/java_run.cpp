/*
 * Runs a Java check program in a JVM and judges its result. RunJava changes the environment
 * through ScopedEnv objects, builds the command line and waits in RunProgram; the old environment
 * returns when those objects go out of scope. ExpectAllPassed then reads the exit code and both
 * output streams. The environment belongs to the whole process, so two runs must not overlap in
 * threads.
 */
#include "java_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace jzortest {
namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer from getenv.
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    // Empty if the variable was unset, which differs from set to an empty string.
    std::optional<std::string> old_;
};

}  // namespace

zortest::RunResult RunJava(const std::string& dir, const std::vector<std::string>& args, const std::string& first) {
    // An instrumented adapter in an uninstrumented JVM needs the sanitizer
    // runtimes loaded first; the JVM handles its own signals.
    const ScopedEnv preload("LD_PRELOAD", JZOR_PRELOAD);
    const ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:allow_user_segv_handler=1");
    std::vector<std::string> all = {"-Xcheck:jni", "-Xmx256m", "-Djava.library.path=" ZOR_BUILD_HOME "/lib", "-cp",
                                    (first.empty() ? "" : first + ":") + JZOR_CLASSPATH};
    all.insert(all.end(), args.begin(), args.end());
    return zortest::RunProgram(dir, JAVA_EXECUTABLE, all, std::chrono::seconds(240));
}

void ExpectAllPassed(const zortest::RunResult& run, const std::string& context) {
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err << context;
    EXPECT_NE(run.out.find(" passed, 0 failed"), std::string::npos) << run.out << run.err;
    for (const std::string& stream : {run.out, run.err}) {
        EXPECT_EQ(stream.find("WARNING"), std::string::npos) << stream;
        EXPECT_EQ(stream.find("FATAL"), std::string::npos) << stream;
        EXPECT_EQ(stream.find("ERROR: "), std::string::npos) << stream;  // a sanitizer's report
    }
    std::printf("%s", run.out.c_str());
}

}  // namespace jzortest
