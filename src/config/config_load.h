// Loading and saving a node's configuration: KeshUser.Conf (the text the
// administrator edits) and KeshUser.bin (the compiled records).
#pragma once

#include <cstdint>

#include "config/config_checks.h"  // EventQueueMissing

// Loads the node's configuration from the files CheckEnv found: the text
// file wins when it exists and the binary file is rewritten from it; else
// the binary file is loaded and the text file rewritten from it; with
// neither, a template text file is written and -1 returned. 0 with the
// records loaded.
std::int32_t GetConfigFile();
std::int32_t GetConfigFileAt(const char* confPath, const char* binPath);

// ReadTxtParaFile on the installed schema.
std::int32_t LoadConfigText(const char* path);

// Writes the text file (empty passwords as "NULL") and releases the records.
std::int32_t SaveConfigText(const char* path, std::int32_t templateFlag);
// The same without releasing the records.
std::int32_t SaveConfigTextKeep(const char* path, std::int32_t templateFlag);
