// The session class ZorInterfaceEx on a real JVM (with -Xcheck:jni) against
// a node started by zor with the publish/subscribe broker, in a JVM of its
// own: a process holds either the local or the session attachment.
#include <gtest/gtest.h>

#include "java_run.h"
#include "psbroker/e2e/pubsub_node.h"

namespace {

using JavaSessionClass = pstest::PubSubNode;

TEST_F(JavaSessionClass, JavaChecksPassOnARealJvmWithoutJniWarnings) {
    // The default configuration's node name, ProcessNum and ZcliProcNum.
    const zortest::RunResult run = jzortest::RunJava(node_.root(), {"jzortest.SessionTests", "LOCAL", "32", "2"});
    jzortest::ExpectAllPassed(run, node_.SysLogText());
}

}  // namespace
