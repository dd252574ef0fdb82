/*
 * Holds the settings of the status tool in one process-wide state and carries out the set-route
 * request. The caller first hands over the command line and the status slot, then runs the
 * handlers, which return kShowOk, kShowNoArg for an empty argument or kShowFail. Later code reads
 * the stored values through the getters. Setting a route needs both stored items: the command line
 * for its second name, the slot for the address its answer comes back to.
 */
#include "zorstat/stat_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>

#include "kernel/app_codes.h"
#include "node/bqs.h"
#include "node/bufchain.h"
#include "node/segments.h"
#include "zorstat/stat_out.h"

namespace {

constexpr int kDefaultTimes = -1;
constexpr int kDefaultInterval = 3;
constexpr int kRouteTimeout = 120;
constexpr std::size_t kRouteNameMax = kNodeNameSize - 1;

struct StatState {
    int argc = 0;
    char** argv = nullptr;
    int slot = -1;
    int times = kDefaultTimes;
    int interval = kDefaultInterval;
    bool route = false;
};

StatState& State() {
    static StatState state;
    return state;
}

bool Empty(const char* arg) { return arg == nullptr || arg[0] == '\0'; }

// A route name: present and at most 20 characters.
const char* RouteName(const char* name) {
    return Empty(name) || std::strlen(name) > kRouteNameMax ? nullptr : name;
}

// The command-line argument after the one that holds `arg` (the option's
// argument, joined to its letter or not), null when there is none.
const char* ArgumentAfter(const char* arg) {
    // The scanner hands over one argument only, so the second name is found by address: the word
    // whose characters, terminator included, contain `arg`. With "zorstat -CA B", `arg` points
    // into argv[1] and the result is argv[2]. std::less orders pointers into different strings,
    // for which the plain < gives no defined order.
    const StatState& s = State();
    const std::less<const char*> before;
    for (int k = 1; k + 1 < s.argc; ++k) {
        const char* text = s.argv[k];
        if (!before(arg, text) && before(arg, text + std::strlen(text) + 1)) return s.argv[k + 1];
    }
    return nullptr;
}

int RouteFail(const char* text) {
    Print("%s", text);
    return kShowFail;
}

}  // namespace

void SetStatArgs(int argc, char** argv) {
    State().argc = argc;
    State().argv = argv;
}
void SetStatSlot(int slot) { State().slot = slot; }
int StatTimes() { return State().times; }
int StatInterval() { return State().interval; }
bool RouteRequested() { return State().route; }

int SetTimes(const char* arg) {
    if (Empty(arg)) return kShowNoArg;
    // Text without leading digits gives 0, which means one round; a negative number is kept and
    // means no limit.
    State().times = std::atoi(arg);
    return kShowOk;
}

int SetInterval(const char* arg) {
    if (Empty(arg)) return kShowNoArg;
    const int seconds = std::atoi(arg);
    // Text without leading digits also ends up here as 0; the interval set before stays in force.
    if (seconds <= 0) {
        std::printf("Rotation intval must bigger than zero.\n");
        return kShowFail;
    }
    State().interval = seconds;
    return kShowOk;
}

int SetOutput(const char* arg) {
    if (Empty(arg)) return kShowNoArg;
    const std::string_view name = arg;
    if (name == "stdout" || name == "stderr") {
        CloseStatOut();
        SetStatOut(name == "stdout" ? stdout : stderr);
        return kShowOk;
    }
    // Opened before the current output is closed, so a failed open leaves that output in use. The
    // mode empties an existing file.
    std::FILE* file = std::fopen(arg, "w+");
    if (file == nullptr) {
        std::printf("open file [%s] error, Errno = %d.\n", arg, errno);
        return kShowFail;
    }
    CloseStatOut();
    SetStatOut(file);
    return kShowOk;
}

int SetSummary(const char*) {
    SetSummaryOnly();
    return kShowOk;
}

int StatSetRoute(const char* arg) {
    StatState& s = State();
    // "-C DestName RouteName": the option's argument and the one after it.
    const char* dest = RouteName(arg);
    // An empty `arg` may be a literal outside argv, so it is not searched for.
    const char* via = Empty(arg) ? nullptr : RouteName(ArgumentAfter(arg));
    if (dest == nullptr || via == nullptr) return kShowNoArg;
    s.route = true;

    RouteRequest body{};
    // The copies leave out the terminators; the zeroed body supplies the bytes after each name.
    std::memcpy(body.DestName, dest, std::strlen(dest));
    std::memcpy(body.RouteNodeName, via, std::strlen(via));
    const ZORMSG_INFO head{};
    APP_QUE request{};
    if (WriteBuffer(kSndBufPool, &head, nullptr, reinterpret_cast<const char*>(&body), sizeof body, &request) != 0)
        return RouteFail("write info to snd buf error!\n");
    request.mtype = kQueMtypeRequest;
    // The answer is read from QAUX under this same slot number, so SetStatSlot must have run
    // before.
    request.rtype = s.slot;
    request.Command = AQCMD_ROUTE;
    request.timeout = kRouteTimeout;
    // Doubles as the mark of this request: an answer with another QueryTime is passed over below
    // and the next one is read, with a fresh timeout.
    request.QueryTime = static_cast<std::int32_t>(std::time(nullptr));
    if (T_QueWrite(View().QOUT, &request, sizeof request) != 0) {
        // The kernel never saw the chain: give its units back.
        ReleaseChain(ProcessBufPool(kSndBufPool), BufChain{request.bufHead, request.bufTail, request.bufNum});
        return RouteFail("write to qout error!\n");
    }
    for (;;) {
        APP_QUE answer{};
        if (T_QueRead(View().QAUX, &answer, sizeof answer, s.slot, kRouteTimeout) < 0)
            return RouteFail("read ack from qaux error!\n");
        if (answer.QueryTime != request.QueryTime) {
            Print("rcver verified not match continue...\n");
            continue;
        }
        Print("%s", answer.Command == kAnsRouteOk     ? "set route suc.\n"
                    : answer.Command == kAnsRouteFail ? "set route fail!\n"
                                                      : "set route, but got ack un recognized!\n");
        return kShowOk;
    }
}
