// Loading the broker's configuration files: KeshCliBroker.Conf / .bin and
// KeshJndi.Conf / .bin in ZORCONFDIR. Messages go to the node's system log.
#pragma once

#include <cstdint>

// The binary files' kinds.
inline constexpr int kJmsBinBroker = 0;  // int32 N, CliBrokerSystem, N JmsQueueRecords
inline constexpr int kJmsBinJndi = 1;    // int32 N, N JndiRecords

// Loads both files into the process's record arrays and applies the start-up
// adjustments: every queue's and topic's node field emptied, ClientsValve
// kept below SessionPerTaskNum. With no JNDI file the JNDI set is empty.
// 0, or -1.
int JmsConf_Load();

// The text file wins and the binary file is rewritten from it; else the
// binary file is read and the text file rewritten from it; with neither, a
// template text file is written and read. 0, or -1.
int GetJmsCfgFile();
// The same for the JNDI files, except that with neither a template is
// written and -1 returned.
int GetJndiCfgFile();
// Writes KeshJndi.bin, then KeshJndi.Conf, from the JNDI array. 0, or -1
// when either cannot be written.
int WrtJndiCfgFile();

// 0 with the arrays of the kind loaded from a well-formed file; -1 (logged)
// otherwise, with nothing loaded.
int ReadJmsBinParaFile(const char* path, int kind);
// Replaces the file as a whole; 0, or -1 with the old file untouched.
int WrtJmsBinParaFile(const char* path, int kind);
