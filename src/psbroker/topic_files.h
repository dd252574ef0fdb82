// The broker's files zor_topic and zor_sub, images of the shared tables:
// TopicHead at 0 and TopicNode i at 32 + 188 x i; SubRecord i at 76 x i.
//
// Both are replaced as a pair: each new image is written whole under its
// "_bak" name (temporary file, fsync, rename), and then the two are renamed
// over the old files, zor_topic first. A start finds the pair consistent
// whatever point a crash hit: both "_bak" files there means the new pair is
// complete (it is put in place); zor_topic_bak alone means it is not (it is
// dropped, the old pair stands); zor_sub_bak alone means zor_topic was
// already renamed (zor_sub follows).
#pragma once

#include <string>
#include <vector>

#include "psbroker/topic_tree.h"

// Completes or drops what an interrupted replacement left. 0, or -1 when a
// rename fails.
int FinishPendingSwap();

// The images of the tree's files.
std::string TopicFileImage(const TopicTree& tree);
std::string SubFileImage(const TopicTree& tree);

// Replaces both files with the images of the tree and keeps them open for
// record writes. 0, or -1 (logged 101 "CreatFile [%s] err").
int ReplaceTopicFiles(const TopicTree& tree);

// Reads a whole file; false when it cannot be read, *missing telling
// whether it does not exist.
bool ReadWholeFile(const std::string& path, std::vector<char>& out, bool* missing);

// Writes the shared record into zor_sub at its index. 0, or -1 (logged 106
// "WriteFile [%s] err", the file closed so later writes fail too).
int WriteSubRecord(int record);

void CloseTopicFiles();
