// A test that needs what a machine may lack (root, a private mount
// namespace, a system library, a tool) cannot run everywhere. On a
// developer's machine it skips; where the build requires its tools (CI, with
// ZOR_REQUIRE_TOOLS) a skip would let the run pass with the check never
// made, so there it fails.
#pragma once

#include <source_location>
#include <string_view>

namespace zortest {

// Ends the current test, or its fixture's SetUp, for want of `what`: a skip,
// or a fatal failure where the build requires its tools. Call it as
// `return zortest::CannotRunHere("...");`.
void CannotRunHere(std::string_view what, std::source_location where = std::source_location::current());

}  // namespace zortest
