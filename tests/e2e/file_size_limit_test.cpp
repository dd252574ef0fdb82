// A kernel under a file size limit (RLIMIT_FSIZE set on the running kernel,
// as `ulimit -f` sets it on a started node): a put whose file copy passes
// the limit is refused, and the kernel stays up and takes the next put.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <string>

#include "e2e_node.h"

namespace file_size_limit {

using namespace e2e;
using namespace std::chrono_literals;

using FileSizeLimit = NodeTest;

TEST_F(FileSizeLimit, APutPastTheLimitIsRefusedAndTheKernelStays) {
    const pid_t kernel = KernelSlotPid(1);
    ASSERT_GT(kernel, 0);
    constexpr rlim_t kLimit = 1024 * 1024;
    const rlimit limit{kLimit, kLimit};
    ASSERT_EQ(prlimit(kernel, RLIMIT_FSIZE, &limit, nullptr), 0);
    const std::string files = node_.root() + "/files";
    zortest::WriteFile(files + "/big.dat", Body(3 * kLimit, 7));

    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  char names[] = "big.dat big-copy.dat";
                  ZORMSG_INFO info = Attributes("DISKQ", "big", FILE_MSG, std::strlen(names));
                  EXPECT_NE(zor_putmsg(&id, &info, names, 60), 0) << "a copy past the limit was taken";
                  std::string body = Body(500, 1);
                  ZORMSG_INFO small = Attributes("DISKQ", "small", BUF_MSG, body.size());
                  EXPECT_EQ(zor_putmsg(&id, &small, body.data(), 60), 0) << id.zorerrno;
              }),
              0)
        << node_.SysLogText();
    EXPECT_EQ(kill(kernel, 0), 0) << "the kernel died at the limit";
    EXPECT_EQ(KernelSlotPid(1), kernel);
    const auto got = Drain("DISKQ");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.front().first, "small");
    StopNode();
}

}  // namespace file_size_limit
