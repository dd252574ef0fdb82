/*
 * Turns the zor command line into one call of start, stop or abort and returns that call's result.
 * Help is answered before the environment check, so it works without a configured node. Options
 * are parsed only after that check, and a failure in either returns -1 before any node routine
 * runs.
 */
#include "zor/zor_command.h"

#include <cstdio>

#include "node/env.h"
#include "node/log.h"
#include "platform/help_option.h"
#include "zor/zor_options.h"
#include "zor/zor_start.h"
#include "zor/zor_stop.h"

int ZorMain(int argc, char** argv) { return ZorMainWith(argc, argv, ZorTimings{}); }

int ZorMainWith(int argc, char** argv, const ZorTimings& timings) {
    SetLogPrgId(kPrgStart);
    if (platform::AsksForHelp(argc, argv)) {
        PrintZorUsage(platform::ProgramName(argc, argv, "zor"), stdout);
        return 0;
    }
    if (CheckEnv() != 0) {
        std::fprintf(stderr, "\tCheck environment error! environment not define or NULL\t\n");
        return -1;
    }
    ZorOptions options;
    if (ParseZorOptions(argc, argv, &options, stderr) != 0) return -1;
    if (options.Help) {
        PrintZorUsage(argc > 0 && argv[0] ? argv[0] : "zor", stderr);
        return 0;
    }
    // Tests whether a value was given, not what it is, so a given 0 takes effect too.
    if (options.DebugMode) SetDbgMode(*options.DebugMode);
    if (options.DebugLevel) SetDbgLevel(*options.DebugLevel);

    switch (options.Command) {
        case ZorCommand::Stop: return NodeStop(options);
        case ZorCommand::Abort: return NodeAbort(options);
        case ZorCommand::Start: break;
    }
    return NodeStart(options, timings);
}
