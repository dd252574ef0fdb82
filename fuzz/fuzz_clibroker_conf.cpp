// The client broker's configuration loading on any input: the first byte
// picks the file the rest becomes (KeshCliBroker.Conf, KeshCliBroker.bin,
// KeshJndi.Conf or KeshJndi.bin). Loading accepts or refuses without a
// fault; what it accepts sets the JmsConf part up, and an accepted text
// file's records are written, read back and written again byte for byte.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "clibroker/cipc.h"
#include "clibroker/jms_conf.h"
#include "clibroker/jms_conf_files.h"
#include "config/clibroker_schema.h"
#include "config/parafile.h"
#include "fuzz_node_env.h"
#include "node/env.h"

namespace {

const std::string kBrokerWithQueues =
    "[CliBrokerSystem]\nJndiRecNum = 4\n[JmsQueue]\n[JmsQueueRecord]\nJmsQueueName = Q\nJmsQueueType = Send\n"
    "ZorQueueName = Z\n[JmsTopic]\n[JmsTopicRecord]\nJmsTopicName = T\nZorTopicName = ZT\n";

void RemoveFiles() {
    for (const std::string* path : {&Env().KeshCliBrokerConf, &Env().KeshCliBrokerBin, &Env().KeshJndiConf,
                                    &Env().KeshJndiBin})
        std::filesystem::remove(*path);
}

std::string Written() {
    std::string text;
    if (!ParaFile_Format(text, false)) FuzzFail("accepted records cannot be written");
    return text;
}

// Text, read, text again: the records survive their own file.
void CheckRoundTrip(void (*install)(), std::int32_t (*freeRecords)()) {
    install();
    const std::string first = Written();
    const std::string again = FuzzPath("conf/again.Conf");
    WriteWholeFile(again, first);
    freeRecords();
    if (ReadTxtParaFile(again.c_str()) != 0) FuzzFail("a written configuration is refused by the reader");
    if (Written() != first) FuzzFail("write, read, write is not the identity");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzNodeEnv();
    if (size == 0) return 0;
    cipc_init();
    RemoveFiles();
    const int which = data[0] % 4;
    const std::string_view content = AsText(data + 1, size - 1);
    const std::string* targets[] = {&Env().KeshCliBrokerConf, &Env().KeshCliBrokerBin, &Env().KeshJndiConf,
                                    &Env().KeshJndiBin};
    if (which >= 2) WriteWholeFile(Env().KeshCliBrokerConf, kBrokerWithQueues);
    WriteWholeFile(*targets[which], content);

    if (JmsConf_Load() == 0) {
        const int64_t partSize = JmsConf_GetSize();
        if (partSize < 0) FuzzFail("a loaded configuration has no part size");
        // Slots come from the file: a huge JndiRecNum is the file's own
        // business, not the fuzzer's memory.
        if (partSize < (int64_t{64} << 20)) {
            std::vector<std::uint64_t> part(static_cast<std::size_t>(partSize + 7) / 8);
            JmsConf_Init(part.data(), partSize);
            JmsConf_Close();
        }
        if (which == 0) CheckRoundTrip(InstallCliBrokerSchema, FreeCliBrokerRecords);
        if (which == 2 && !CfgJndiRecords().empty()) CheckRoundTrip(InstallJndiSchema, FreeJndiRecords);
    }
    FreeCliBrokerRecords();
    FreeJndiRecords();
    return 0;
}
