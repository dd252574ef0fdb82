// The frame every kernel-side program (zord, zormoni, zorpsbroker,
// zorsupervise, zorstat) shares: its slot in the kernel's program table and
// the stop listener that turns the program's stop signal into a flag its
// main loop polls.
#pragma once

// Program files carry no ending on Linux: every name of a program file is
// built with this, so a platform that wants one (".exe") changes it here.
inline constexpr char kProgramFileSuffix[] = "";

// Start hook of a kernel-side program; nothing to do in the kernel.
void KrnlPrgInit();

// Records the calling program (its program id, node/log.h) in its
// KrnlPrgTbl slot with the own pid and the current time, and returns the
// slot. The status tool (id 5) takes the first of the slots 5..9 whose pid is
// 0, and gets -1 when all five are taken. -1 also when the kernel segment is
// not mapped or the id has no slot.
int KrnlPrgRegister();

// Tells the start command that a companion program is up and serving: sets
// the node's event MakeObjName(key, "UP", tag) when the start command made
// it (it waits for each companion its configuration turns on), else nothing.
// KrnlPrgRegister announces its slot's digit; the client broker, which has
// no slot, kUpTagCliBroker.
void AnnounceProgramUp(char tag);
inline constexpr char kUpTagCliBroker = 'C';
inline constexpr char kUpClassWord[] = "UP";

// Clears the stop flag and starts the listener of signal 0. 0, or -1 when the
// listener cannot be started (the program then cannot be stopped by signal).
int KrnlPrgStopSetup();

// The listener's handler: logs the signal and raises the stop flag.
void KrnlPrgStopListen(int signal);

// 0 while running, 1 once the stop signal arrived.
int KrnlPrgStopFlag();
