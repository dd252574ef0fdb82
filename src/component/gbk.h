// Texts between the component layer (UTF-8) and the records of the node
// (GBK bytes, code page 936).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace component {

// A character GBK cannot hold becomes '?', as a code-page conversion
// gives its default character.
std::string ToGbk(std::string_view utf8);
// A byte sequence that is not GBK becomes U+FFFD.
std::string FromGbk(std::string_view gbk);
// The longest start of gbk of at most limit bytes that does not split a
// double-byte character.
std::string_view CutGbk(std::string_view gbk, std::size_t limit);

}  // namespace component
