// Starting the configured application programs.
#include "monitor/moni_start.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/prgrun.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "monitor/moni_clean.h"
#include "monitor/moni_loop.h"
#include "monitor/moni_tables.h"
#include "node/log.h"
#include "node/process.h"
#include "node/segments.h"

namespace {

constexpr int32_t kStatusStarting = 1;
// PID of a row reserved for a program whose process is being started.
constexpr int32_t kPidStarting = 0;
constexpr int32_t kTimedIdle = -1;    // a timed program's Time before its window
constexpr int32_t kTimedDone = 0;     // started in the current window
constexpr size_t kTimePatternChars = 14;  // "YYYYMMDD,HH:MM"

// A fixed field read up to its first zero, never beyond its size.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return {field, strnlen(field, N)};
}

// A periodic program's period: ProgramPara as a number of seconds.
int32_t ProgramPeriod(const ProgramRecord& program) {
    const std::string text(FieldText(program.ProgramPara));
    const long seconds = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(seconds < 0 ? 0 : seconds > INT32_MAX ? INT32_MAX : seconds);
}

std::string JoinArgs(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) text += (text.empty() ? "" : " ") + arg;
    return text;
}

void StartPeriodic(int r, PrgRunRow& run, const ProgramRecord& program) {
    if (run.Time < 1) {
        StartOnePrg(r);
        run.Time = ProgramPeriod(program);
    } else {
        run.Time -= kMoniRoundSeconds;
    }
}

void StartTimed(int r, PrgRunRow& run, const ProgramRecord& program, std::time_t now) {
    if (TimePatternMatch(FieldText(program.ProgramPara), MoniTimeText(now))) {
        if (run.Time == kTimedIdle) {
            StartOnePrg(r);
            run.Time = kTimedDone;
        }
    } else if (run.Time == kTimedDone) {
        run.Time = kTimedIdle;
    }
}

}  // namespace

std::string MoniTimeText(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char text[80];  // room for any int the fields could hold
    std::snprintf(text, sizeof text, "%4d%02d%02d,%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

bool TimePatternMatch(std::string_view pattern, std::string_view timeText) {
    if (pattern.size() < kTimePatternChars || timeText.size() < kTimePatternChars) return false;
    for (size_t k = 0; k < kTimePatternChars; ++k)
        if (pattern[k] != '*' && pattern[k] != timeText[k]) return false;
    return true;
}

void StartPrgMoni() { StartPrgMoniAt(std::time(nullptr)); }

void StartPrgMoniAt(std::time_t now) {
    const ApiShmHead* api = View().Api.Head;
    std::span<PrgRunRow> runs = MoniRunRows();
    for (size_t k = 0; k < runs.size(); ++k) {
        // A stop has begun: no new programs, not even the rest of this pass.
        if (api->StopFlag == 1) break;
        PrgRunRow& run = runs[k];
        if (run.Id < 0) break;
        const int r = static_cast<int>(k);
        const ProgramRecord& program = *MoniProgram(r);
        switch (run.Flag) {
        case 'P': StartPeriodic(r, run, program); break;
        case 'K': StartTrigPrg(r); break;
        case 'T': StartTimed(r, run, program, now); break;
        default: break;  // 'C': clients start themselves
        }
    }
}

int GetTrigPending(int runRow) {
    std::span<PrgRunRow> runs = MoniRunRows();
    if (runRow < 0 || static_cast<size_t>(runRow) >= runs.size()) return 0;
    const PrgRunRow& run = runs[static_cast<size_t>(runRow)];
    return run.TNum - run.RNum;
}

int StartTrigPrg(int runRow) {
    const int pending = GetTrigPending(runRow);
    const PrgRunRow& run = MoniRunRows()[static_cast<size_t>(runRow)];
    int started = 0;
    while (started < pending && run.FNum > 0) {
        if (StartOnePrg(runRow) <= 0) break;
        ++started;
    }
    return started;
}

int StartOnePrg(int runRow) {
    const ProgramRecord* program = MoniProgram(runRow);
    if (program == nullptr) return -1;
    PrgRunRow& run = MoniRunRows()[static_cast<size_t>(runRow)];
    int rgsRow = -1;
    {
        SemHold lock(kSemPrgTbl);
        if (!lock.held()) {
            ErrHere(1);
            WriteSysLog("StartOneAp Zor_SemP error, semid=%d", lock.set());
            return -1;
        }
        if (run.FNum < 1) return 0;
        if (DbgHere()) WriteDbgLog(4, kDbgMoni, "StartOnePrg, id=%d free=%d", run.Id, run.FNum);
        std::span<PrgRgsRow> rows = MoniLocalRgsRows();
        for (size_t k = 0; k < rows.size() && rgsRow < 0; ++k)
            if (rows[k].PID == -1) rgsRow = static_cast<int>(k);
        if (rgsRow < 0) {
            ErrHere(1);
            WriteSysLog("AllPrgRgs is full, max=%d", static_cast<int>(rows.size()));
            return -1;
        }
        PrgRunFreeDec(run);
        PrgRunReadyInc(run, program->ProgramMaxNum);

        // Reserved under the member, before the member is let go: no login
        // can take the row while the program is being started.
        PrgRgsRow& r = rows[static_cast<size_t>(rgsRow)];
        r.RPtr = runRow;
        r.Type = run.Flag;
        r.SvrNo = run.Id;
        r.PID = kPidStarting;
        r.ThreadId = 0;
        r.LoginTime = ProcessStamp();
        r.Status = kStatusStarting;
        r.Time = 0;
    }
    const int pid = StartPrg(runRow, rgsRow);
    if (pid < 0) {
        ErrHere(1);
        WriteSysLog("StartOnePrg StartPrg error, id=%d", run.Id);
        PrgTblClear(rgsRow, kPidStarting);
        return -1;
    }
    if (DbgHere()) WriteDbgLog(4, kDbgMoni, "StartOnePrg OK, id=%d child=%d", run.Id, pid);
    return pid;
}

std::vector<std::string> ProgramArgv(int runRow) {
    const ProgramRecord* program = MoniProgram(runRow);
    if (program == nullptr) return {};
    std::vector<std::string> args{std::string(FieldText(program->ProgramName)),
                                  std::to_string(program->ProgramNo)};
    const std::string_view para = FieldText(program->ProgramPara);
    if (MoniRunRows()[static_cast<size_t>(runRow)].Flag == 'K' && !para.empty()) args.emplace_back(para);
    return args;
}

int StartPrg(int runRow, int rgsRow) {
    const std::vector<std::string> args = ProgramArgv(runRow);
    const int32_t id = MoniRunRows()[static_cast<size_t>(runRow)].Id;
    // The member is held from the start to the recorded pid: a login of the
    // new program looks for its row under the same member and finds it.
    SemHold lock(kSemPrgTbl);
    if (!lock.held()) {
        ErrHere(1);
        WriteSysLog("StartPrg Zor_SemP error, semid=%d", lock.set());
        return -1;
    }
    const int pid = args.empty() ? 0 : Start_Process(args);
    if (pid < 1) {
        ErrHere(1);
        WriteSysLog("StartPrg Start_Process error, id=%d [%s]", id, JoinArgs(args).c_str());
        return -1;
    }
    PrgRgsRow& r = MoniLocalRgsRows()[static_cast<size_t>(rgsRow)];
    r.PID = pid;
    // The row's time bounds the start time of the process that owns it.
    r.LoginTime = ProcessStamp();
    return pid;
}
