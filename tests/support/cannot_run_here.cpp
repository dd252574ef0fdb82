#include "support/cannot_run_here.h"

#include <gtest/gtest.h>

namespace zortest {

void CannotRunHere(std::string_view what, std::source_location where) {
    // Set for this file alone from the build's ZOR_REQUIRE_TOOLS.
    constexpr bool kRequireTools = ZOR_REQUIRE_TOOLS_ON;
    // A fatal failure, so that a fixture's SetUp that calls this ends the
    // test before its body runs, as a skip does.
    if (kRequireTools) {
        GTEST_FAIL_AT(where.file_name(), static_cast<int>(where.line()))
            << what << " (ZOR_REQUIRE_TOOLS is ON: a test may not skip)";
    } else {
        GTEST_SKIP() << where.file_name() << ":" << where.line() << ": " << what;
    }
}

}  // namespace zortest
