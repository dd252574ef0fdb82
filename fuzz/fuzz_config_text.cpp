// The text reader on any input: it accepts or refuses without a fault, and
// what it accepts is written, read back and written again byte for byte,
// and passes the one validity check.
#include <cstdint>
#include <string>

#include "config/config_load.h"
#include "config/config_valid.h"
#include "config/keshuser_schema.h"
#include "config/parafile.h"
#include "fuzz_node_env.h"

namespace {

std::string Written() {
    std::string text;
    if (!ParaFile_Format(text, false)) FuzzFail("an accepted configuration cannot be written");
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzNodeEnv();
    InstallConfigSchema();
    const std::string input = FuzzPath("conf/input.Conf"), again = FuzzPath("conf/again.Conf");
    WriteWholeFile(input, AsText(data, size));
    if (LoadConfigText(input.c_str()) != 0) return 0;
    if (!CheckNodeConfig().Ok()) FuzzFail("the reader accepted what the validity check refuses");
    const std::string first = Written();
    FreeConfigRecords();
    WriteWholeFile(again, first);
    if (LoadConfigText(again.c_str()) != 0) FuzzFail("a written configuration is refused by the reader");
    const std::string second = Written();
    FreeConfigRecords();
    if (first != second) FuzzFail("write, read, write is not the identity");
    return 0;
}
