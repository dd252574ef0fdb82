// The KeshUser.bin loader on any input: it accepts or refuses without a
// fault, and what it accepts regenerates a text that the reader accepts.
#include <cstdint>
#include <string>

#include "config/config_binary.h"
#include "config/config_load.h"
#include "config/keshuser_schema.h"
#include "config/parafile.h"
#include "fuzz_node_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzNodeEnv();
    InstallConfigSchema();
    FreeConfigRecords();
    const std::string bin = FuzzPath("conf/input.bin"), text = FuzzPath("conf/fromBin.Conf");
    WriteWholeFile(bin, AsText(data, size));
    if (ReadBinParaFile(bin.c_str()) != 0) return 0;
    std::string written;
    if (!ParaFile_Format(written, false)) FuzzFail("an accepted binary cannot be written as text");
    FreeConfigRecords();
    WriteWholeFile(text, written);
    if (LoadConfigText(text.c_str()) != 0) FuzzFail("the text of an accepted binary is refused");
    FreeConfigRecords();
    return 0;
}
