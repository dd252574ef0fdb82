// The status tool's version file zor_ver.dat, whatever bytes it holds.
// Promise: no crash; a decoded file gives a version and a name with no bar
// in the version and no line break or "=" in either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zorstat/stat_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ProductVersion version;
    std::string error;
    if (!ParseVersionText(bytes, "zor_ver.dat", &version, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (version.Version.find('|') != std::string::npos) std::abort();
    for (const std::string& text : {version.Version, version.Name})
        if (text.find_first_of(std::string_view("\0\r\n=", 4)) != std::string::npos) std::abort();
    return 0;
}
