// Member names and keywords compare without regard to (ASCII) case, as a
// dispatch interface's names do.
#pragma once

#include <cctype>
#include <string_view>

namespace component {

inline bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

}  // namespace component
