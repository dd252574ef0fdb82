// A node for the monitor's tests: the node fixture's objects with the
// tables the start command fills (free registration rows, empty
// transaction rows, free buffer units, one configured program, the START0
// event), the monitor's attachment in a child, and the record of programs
// the monitor started.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel/records/trans_records.h"
#include "node/config_records.h"
#include "node/prgtbl.h"
#include "support/node_fixture.h"

namespace monifix {

// The fixture's small node with four application rows.
nodefix::NodeShape MoniShape();

// A configured program: its number, flag, ProgramMaxNum, ProgramPara and
// ProgramName (the test program by default).
ProgramRecord Program(int no, char flag, int maxNum, const char* para, const char* name = MONI_ARGV_CHILD);

// The holder's preparation: every registration row free, every transaction
// row empty, the SndBuf and RcvBuf units on their free lists, the program
// as the only ProgramRecord with its run row, START0 created (the holder
// keeps it), and kernel-side program slots 0 and 1 flagged to start.
void PrepareNode(nodefix::NodeObjects& objects, const ProgramRecord& program);

// In a child: attaches to the node as the monitor does (program id 0).
void AttachAsMonitor();
// Runs body in a child that logs as the monitor without attaching; 0 when
// it passed.
int RunAsMonitor(const std::function<void()>& body);
// After attaching: the configured program's run row, a registration row.
PrgRunRow& Run0();
PrgRgsRow& Rgs(int k);
// ...and a transaction row.
Trans_Info_Tbl& TransRow(int k);

// Now on the clock of login times.
std::int32_t Now();
// A registration row as a login fills it (its thread made up from the pid).
PrgRgsRow RgsRow(char type, std::int32_t svrNo, std::int32_t pid, std::int32_t loginTime, std::int32_t status,
                 std::int32_t time, std::int32_t rptr);
// Writes the node's transtat.log: record at slot, the other slots empty.
void WriteTransStat(int slot, TransStatRecord record);

// A directory the test program writes its arguments into (MONI_ARGV_DIR
// for children started from now on).
class ArgvDir {
public:
    ArgvDir();
    ~ArgvDir();
    ArgvDir(const ArgvDir&) = delete;
    ArgvDir& operator=(const ArgvDir&) = delete;

    // The arguments of every test program that has written them so far,
    // each with its pid.
    struct Run {
        pid_t pid;
        std::vector<std::string> argv;
    };
    std::vector<Run> Runs() const;
    // Waits (up to limit seconds) until at least n programs have written.
    std::vector<Run> WaitRuns(size_t n, int limitSeconds = 10) const;

private:
    std::string path_;
};

// A pid that no process has: a child that has ended and been reaped.
pid_t DeadPid();

// Starts the zormoni program with the arguments (the environment is the
// test's); its pid.
pid_t StartZormoni(const std::vector<std::string>& args = {});

// In a child: waits up to limit seconds for the node's START0 event.
bool WaitStartOK(int limitSeconds = 20);

// Zombie children of a process.
int ZombieChildren(pid_t parent);

}  // namespace monifix
