// Starting the configured application programs by their start rules: 'P'
// every ProgramPara seconds, 'K' for the messages waiting for them, 'T'
// once in each minute that ProgramPara's time pattern matches, 'C' never.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// One pass over PrgRunTbl; stops at once while the node is being stopped.
void StartPrgMoni();
// The same with the current time given (the timed programs' clock).
void StartPrgMoniAt(std::time_t now);

// Triggered program of run row r: starts one instance per waiting message
// that no ready instance takes, while instances are free. The number
// started.
int StartTrigPrg(int runRow);
// Messages waiting for run row r that no ready instance takes (TNum - RNum).
int GetTrigPending(int runRow);

// Starts one instance of run row r in a registration row reserved for it
// (ThreadId 0, Status 1: the program adopts the row at its login). The
// child's pid; 0 when the program has no free instance; -1 on failure
// (logged; the row and the instance are given back).
int StartOnePrg(int runRow);
// Starts run row r's program for registration row rgsRow and records its
// pid there. The pid, or -1 (logged).
int StartPrg(int runRow, int rgsRow);

// The program's arguments: its name and number, and ProgramPara for a
// triggered program that has one.
std::vector<std::string> ProgramArgv(int runRow);

// "YYYYMMDD,HH:MM:SS" of a local time.
std::string MoniTimeText(std::time_t now);
// True when the first 14 characters of the pattern match those of the time
// text, "*" matching any character. A pattern shorter than 14 never matches.
bool TimePatternMatch(std::string_view pattern, std::string_view timeText);
