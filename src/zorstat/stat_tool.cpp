/*
 * Runs the status tool from the command line to the exit code. Two tables map option letters to
 * handlers, and one scanner reads the command line by them. StatMain attaches to the node,
 * registers a status slot, applies the settings in a first pass and then repeats the displays in
 * rounds until the count is reached, a display fails or the node stops. On the way out the slot is
 * given up first, then the stop listener is released and the node detached.
 */
#include "zorstat/stat_tool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

#include "node/attach.h"
#include "node/env.h"
#include "node/krnlprg.h"
#include "node/log.h"
#include "node/segments.h"
#include "node/signals.h"
#include "public/timetext.h"
#include "zorstat/stat_displays.h"
#include "zorstat/stat_out.h"
#include "zorstat/stat_settings.h"

namespace {

constexpr ShowOption Row(int letter, int takesArg, int (*handler)(const char*), const char* help) {
    ShowOption row{letter, takesArg, handler, {}};
    // The last byte of Help is left out of the copy and stays zero, so a longer text is cut at 255
    // characters and still ends properly.
    for (std::size_t k = 0; help[k] != '\0' && k + 1 < sizeof row.Help; ++k) row.Help[k] = help[k];
    return row;
}

// A letter belongs in one table only: the scanner looks here first, while both passes tell a
// display from a setting by looking in kDisplays. The row with letter 0 must stay last, because
// Rows drops the last row unseen.
constexpr std::array kSettings{
    Row('Z', 1, SetTimes, "TIMES.\t-----Set rotation display times, -1 means forever"),
    Row('R', 1, SetInterval, "TIMEV.\t-----Set rotation display interval, default is 3s"),
    Row('O', 1, SetOutput, "FILENAME.\t-----Set output, default is standard output"),
    Row('S', 0, SetSummary, "\t\t-----Set only show summary, default is to show all data"),
    Row('C', 1, StatSetRoute, "DestName RouteName-----Set route path"),
    Row(0, 0, nullptr, ""),
};

// A row here is enough to add a display: the scanner, the usage text and the rounds all work from
// this table.
constexpr std::array kDisplays{
    Row('a', 1, ShowSndBuf, "[0|1].\t-----Show snd buf, 0: only head, 1: include data."),
    Row('b', 1, ShowRcvBuf, "[0|1].\t-----Show rcv buf, 0: only head, 1: include data."),
    Row('c', 0, ShowConfig, "\t\t-----Show configure type."),
    Row('d', 0, ShowSndQPara, "\t\t-----Show all snd q para."),
    Row('e', 0, ShowRcvQPara, "\t\t-----Show all rcv q para."),
    Row('f', 0, ShowPrgMstTbl, "\t\t-----Show the PrgMsgTbl."),
    Row('g', 0, ShowPrgRunTbl, "\t\t-----Show the PrgRunTbl."),
    Row('h', 0, ShowPrgRgsTbl, "\t\t-----Show the PrgRgsTbl."),
    Row('i', 0, ShowRouteTbl, "\t\t-----Show route table."),
    Row('j', 0, ShowKrnlQues, "\t\t-----Show qin, qout & qaux."),
    Row('k', 0, ShowRcvHistory, "\t\t-----Show rcv history info."),
    Row('l', 0, ShowConnect, "\t\t-----Show connect info to adj node."),
    Row('m', 1, ShowAdjNode, "NAME.\t-----Show connectted adj node with the specified NAME."),
    Row('r', 1, ShowRcvQ, "NAME.\t-----Show rcv q with the specified NAME."),
    Row('s', 1, ShowSndQ, "NAME.\t-----Show snd q with the specified NAME."),
    Row('t', 0, ShowTrans, "\t\t-----Show the trans info."),
    Row('u', 1, ShowTopics, "[0|1].\t-----Show the topic table, 0: only head, 1: include subscribe data."),
    Row('v', 1, ShowGetors, "NAME.\t-----Show msg getor info of the rcv q with the specified NAME."),
    Row('w', 1, ShowSndWin, "NAME.\t-----Show snd win with the specified NAME."),
    Row('x', 0, ShowSwitchInfo, "\t\t-----Show cluster RealDest."),
    Row('1', 0, ShowUpNodes, "\t\t-----Show up node tbl."),
    Row('2', 0, ShowDnNodes, "\t\t-----Show dn node tbl."),
    Row('3', 0, ShowSips, "\t\t-----Show sip tbl."),
    Row('4', 0, ShowAnps, "\t\t-----Show anp tbl."),
    Row('5', 0, ShowDefaultQues, "\t\t-----Show default que."),
    Row('6', 0, ShowVersion, "\t\t-----Show ZOR version."),
    Row(0, 0, nullptr, ""),
};

// A table without its end row.
std::span<const ShowOption> Rows(std::span<const ShowOption> table) { return table.first(table.size() - 1); }

const ShowOption* Find(std::span<const ShowOption> table, int letter) {
    for (const ShowOption& row : Rows(table))
        if (row.Letter == letter) return &row;
    return nullptr;
}

const ShowOption* FindAny(int letter) {
    const ShowOption* row = Find(kSettings, letter);
    return row != nullptr ? row : Find(kDisplays, letter);
}

bool IsOptionStart(const char* arg) {
    // A dash alone, "--" and "--help" do not count as options. The cast is needed because isalnum
    // is undefined for negative char values.
    return arg[0] == '-' && std::isalnum(static_cast<unsigned char>(arg[1])) != 0;
}

// The status slot, held from registration to the end.
class StatusSlot {
public:
    explicit StatusSlot(int slot) : slot_(slot) {}
    ~StatusSlot() {
        // Reads the control block through View(), so the object must be gone before zo_end; the
        // inner block in StatMain sees to that.
        KrnlCtrl* ctrl = View().Krnl.Ctrl;
        if (slot_ < 0 || ctrl == nullptr) return;
        // Only while it is still this process's: the monitor may have given
        // a slot it took for dead to another tool.
        auto mine = static_cast<std::int32_t>(getpid());
        // Compare and write are one atomic step: with a separate test, another tool could take the
        // slot in between and have its Pid wiped.
        std::atomic_ref<std::int32_t>(ctrl->KrnlPrgTbl[slot_].Pid).compare_exchange_strong(mine, 0);
    }
    StatusSlot(const StatusSlot&) = delete;
    StatusSlot& operator=(const StatusSlot&) = delete;

private:
    int slot_;
};

// Two signs count: the flag of this process's stop listener and the node-wide one in shared
// memory, which is looked at only when that segment is present.
bool NodeStopping() {
    const ApiShmHead* api = View().Api.Head;
    return KrnlPrgStopFlag() != 0 || (api != nullptr && api->StopFlag != 0);
}

// Sleeps the interval, waking early when the node stops.
void WaitRound(int seconds) {
    // The steady clock keeps the wait right when the system time is changed. The short sleeps let
    // a stop be noticed within about a tenth of a second.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!NodeStopping() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

enum class Pass { Go, EndOk, EndFail };

// Applies each setting as it is met and only counts the displays. Because the whole line is read
// before the first round, a setting also works when it follows the display: "-w Q -R 5" uses 5
// from the start. The first setting that fails ends the run.
Pass SettingsPass(int argc, char** argv, int* displays) {
    int next = 1;
    int within = 0;
    for (ScannedOption opt = StatGetOpt(argc, argv, &next, &within); opt.Letter != -1;
         opt = StatGetOpt(argc, argv, &next, &within)) {
        if (opt.Letter == '?') {
            StatUsage(argv[0]);
            return Pass::EndOk;
        }
        // A display with a missing argument is counted too; its handler reports that in the round.
        if (Find(kDisplays, opt.Option) != nullptr) {
            ++*displays;
            continue;
        }
        // Looks up Option because Letter may be ':'. Find cannot return null here: '?' and the
        // displays are already dealt with, so the letter is in kSettings. For ':' the handler gets
        // an empty argument and returns kShowNoArg.
        const int result = Find(kSettings, opt.Option)->Handler(opt.Arg);
        if (result == kShowNoArg) StatUsage(argv[0]);
        if (result != kShowOk) return Pass::EndFail;
    }
    return Pass::Go;
}

// One round of the displays in command-line order; false when one failed.
bool Round(int argc, char** argv) {
    int next = 1;
    int within = 0;
    for (ScannedOption opt = StatGetOpt(argc, argv, &next, &within); opt.Letter != -1;
         opt = StatGetOpt(argc, argv, &next, &within)) {
        const ShowOption* row = Find(kDisplays, opt.Option);
        // Settings were applied in SettingsPass and must not run again in every round; -O, for
        // one, would empty its file each time.
        if (row == nullptr) continue;
        const int result = row->Handler(opt.Arg);
        // Sends out the display's text before the usage, which goes straight to stdout.
        Flush();
        if (result == kShowNoArg) StatUsage(argv[0]);
        if (result != kShowOk) return false;
    }
    Print("===================== %s ===============================\n\n", GetCurTime());
    Flush();
    return true;
}

constexpr int kStopSignal = 0;

// The stop listener holds its named event until a signal comes; a tool that
// ends by itself signals itself, so that the event goes with it.
void ReleaseStopListener() {
    // Nothing to do if a stop has already arrived. If the signal cannot be sent, waiting for the
    // flag would be pointless.
    if (KrnlPrgStopFlag() != 0 || T_SendSignal(kStopSignal, static_cast<int>(getpid())) != 0) return;
    // The limit of two seconds keeps a listener that does not react from holding up the exit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (KrnlPrgStopFlag() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

std::span<const ShowOption> SettingOptions() { return kSettings; }
std::span<const ShowOption> DisplayOptions() { return kDisplays; }

// Returns one option per call; the caller starts with *next 1 and *within 0 and keeps both between
// calls. With "-Sw Q" the first call returns S and leaves *within at 2, the second returns w with
// "Q" and moves *next past both words. "-wQ" gives the same argument from the rest of the word.
ScannedOption StatGetOpt(int argc, char* const* argv, int* next, int* within) {
    ScannedOption out;
    if (*next >= argc || argv[*next] == nullptr) return out;
    const char* arg = argv[*next];
    if (*within == 0) {
        if (std::strcmp(arg, "--") == 0) {
            ++*next;
            return out;
        }
        // The first word that is no option ends the scan, so after "-C Dest Route" the scan stops
        // at Route.
        if (!IsOptionStart(arg)) return out;
        *within = 1;
    }
    const int letter = static_cast<unsigned char>(arg[*within]);
    ++*within;
    const bool groupEnds = arg[*within] == '\0';
    out.Option = letter;
    const ShowOption* row = FindAny(letter);
    if (row == nullptr) {
        out.Letter = '?';
    } else if (row->TakesArg == 0) {
        out.Letter = letter;
    } else if (!groupEnds) {
        out.Letter = letter;
        out.Arg = arg + *within;
        *within = 0;
        ++*next;
        return out;
    } else if (*next + 1 < argc && argv[*next + 1] != nullptr) {
        // The following word is taken whatever it begins with, which is what lets "-Z -1" work.
        out.Letter = letter;
        out.Arg = argv[*next + 1];
        *within = 0;
        *next += 2;
        return out;
    } else {
        out.Letter = ':';
    }
    // Reached by flags, unknown letters and missing arguments: after the last letter of a group
    // the scan moves to the next word, otherwise the next call goes on inside this one.
    if (groupEnds) {
        *within = 0;
        ++*next;
    }
    return out;
}

void StatUsage(const char* program) {
    std::printf("[Usage:]\n\n");
    for (const ShowOption& row : Rows(kSettings)) std::printf("%s -%c %s\n", program, row.Letter, row.Help);
    std::printf("\n");
    for (const ShowOption& row : Rows(kDisplays)) std::printf("%s -%c %s\n", program, row.Letter, row.Help);
    std::fflush(stdout);
}

int StatMain(int argc, char** argv) {
    SetLogPrgId(kPrgStatus);
    // The usage needs no node, so it is printed before anything is attached.
    if (argc < 2) {
        StatUsage(argv[0]);
        return 0;
    }
    SetStatArgs(argc, argv);
    if (CheckEnv() != 0 || zoinit(kAttachReadWrite) != 0) {
        std::printf("Connet to sys ipc error!.\n");
        return 1;
    }
    // From here on each way out has to pass through ReleaseStopListener.
    KrnlPrgStopSetup();
    const int slot = KrnlPrgRegister();
    if (slot < 0) {
        std::printf("zorstat login too more !\n");
        ReleaseStopListener();
        zo_end();
        return 0;
    }
    // Must come before SettingsPass, because the C setting sends its request under this slot.
    SetStatSlot(slot);
    int code = 0;
    {
        const StatusSlot held(slot);
        int displays = 0;
        const Pass pass = SettingsPass(argc, argv, &displays);
        // A route request replaces the displays, even if some are named. With settings alone, such
        // as "-S", there is nothing to show and the usage is printed.
        if (pass != Pass::Go || RouteRequested() || displays == 0) {
            if (pass == Pass::Go && !RouteRequested()) StatUsage(argv[0]);
            code = pass == Pass::EndFail ? 1 : 0;
        } else {
            const int times = StatTimes();
            for (int round = 0; !NodeStopping(); ++round) {
                if (!Round(argc, argv)) {
                    code = 1;
                    break;
                }
                // With times 3 the loop ends after rounds 0, 1 and 2, and no wait follows the last
                // one. max makes 0 count as one round; a negative value leaves only a stop or a
                // failure to end the loop.
                if (times >= 0 && round + 1 >= std::max(times, 1)) break;
                WaitRound(StatInterval());
            }
        }
        CloseStatOut();
    }
    ReleaseStopListener();
    zo_end();
    return code;
}
