// Record classes of another version: a field the adapter cannot find is
// named on standard error with the conversion that failed, the JVM's error
// reaches Java, and nothing else is done (no node is needed to show it).
#include <gtest/gtest.h>

#include "java_run.h"
#include "support/node_fixture.h"

TEST(JavaAdapterRecords, AFieldOfAnotherVersionFailsTheConversionByName) {
    const nodefix::NodeDir dir;
    const zortest::RunResult run = jzortest::RunJava(dir.root(), {"jzorbroken.BrokenRecords"}, JZOR_BROKEN_JAR);
    jzortest::ExpectAllPassed(run, "");
    EXPECT_NE(run.err.find("cannot get field id of ZorPSInfo.topicName \nzorSub: cannot conver java psInfo to c "
                           "ZORPS_INFO\n"),
              std::string::npos)
        << run.err;
    for (const char* method : {"zorPub", "zorGetSubMsg"})
        EXPECT_NE(run.err.find(std::string(method) + ": cannot conver java psInfo to c ZORPS_INFO\n"), std::string::npos)
            << run.err;
}
