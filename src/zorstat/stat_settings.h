// The settings of the status tool (Z, R, O, S, C) and the program state they
// fill: rounds, interval, output, summary mode and the set-route request.
#pragma once

int SetTimes(const char* arg);      // Z
int SetInterval(const char* arg);   // R
int SetOutput(const char* arg);     // O
int SetSummary(const char* arg);    // S
int StatSetRoute(const char* arg);  // C

// The command line (set-route takes its route name from it) and the status
// slot.
void SetStatArgs(int argc, char** argv);
void SetStatSlot(int slot);

int StatTimes();        // rounds: above 0 that many, 0 one, below 0 until the node stops
int StatInterval();     // seconds between rounds
bool RouteRequested();
