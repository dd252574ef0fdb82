// The files a process keeps open for the node's queues.
//
// Shared records cannot hold a descriptor: another process would read a
// number that means nothing (or another file) there. Each process keeps its
// own table, and the shared words hold indexes into it:
// - the queue files (descriptor file and data file of a Disk queue), one
//   pair per queue, opened read-write on first use and kept open; the
//   handle words of SND_Q and RcvQ hold the queue's index + 1 once this
//   process opened them (0: not opened). Nobody reads a descriptor out of
//   those words: every process asks its own table.
// - message files (the file of a file message being sent, the temporary file
//   of a file being received), whose index MsgDes::FileFp holds (-1: none).
//   An entry remembers the message it belongs to, so an index written by
//   another process, or left over, finds nothing.
#pragma once

#include <cstdint>

enum class QueSide { Snd, Rcv };

// The queue's open data or descriptor file; opened "rb+" (read-write, never
// created here) on first use. -1, logged "open data file error: filename =
// [%s]." / "open msg des file error: filename = [%s].", when it cannot be.
int QueDataFd(QueSide side, int queIdx);
int QueDesFd(QueSide side, int queIdx);

// Keeps fd as the open file of a message and returns its index for
// MsgDes::FileFp; -1 (fd closed) when the table cannot grow.
int32_t KeepMsgFile(QueSide side, int queIdx, int desIdx, int fd);
// The descriptor of a message's file, or -1 when the index is not this
// message's open file in this process.
int MsgFileFd(QueSide side, int queIdx, int desIdx, int32_t fileFp);
// Closes the message's file when this process holds it; fileFp becomes -1.
void CloseMsgFile(QueSide side, int queIdx, int desIdx, int32_t& fileFp);
// True when the file at path is the open file of a message of that side in
// this process (the same file, whatever name it was opened by).
bool MsgFileHeld(QueSide side, const char* path);

// Closes this process's descriptors of one queue's two files, so that the
// next use opens the files now at their paths (after a rebuild replaced them).
void CloseQueFiles(QueSide side, int queIdx);

// Closes every queue file and message file of the process (the stop path).
void CloseAllQueFiles();
