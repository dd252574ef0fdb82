// Long messages: a buffer message longer than the node's MaxPktSize KB
// travels whole in a big-packet file, announced by a file message.
#pragma once

#include <string>

#include "api/put_body.h"
#include "api/zorapi.h"

// Whether a buffer body of length bytes must go through a big-packet file.
bool NeedsBigPacket(const ZORMSG_INFO& msg, int length);

// Writes the body to the message's big-packet file in the send-files
// directory and turns the message into the file message that announces it
// (MsgType FILE_MSG, BigPktFlag 1, the body the two quoted names). 0, or -1
// with the error set (103, 106; the file removed).
int SpillToBigPacket(ZOR_ID* id, ZORMSG_INFO& msg, PutBody& body);

// Loads the big-packet file that the received content names into a new
// content buffer of the login: *content and info follow (MsgType BUF_MSG,
// BigPktFlag 0, MsgLen its size), and *path names the file, which stays
// for as long as the message may still go back to its queue. 0, or -1 with
// the error set (36, 108, 103, 15, 105).
int LoadBigPkt(ZOR_ID* id, ZORMSG_INFO* info, char** content, std::string* path);

// Removes a loaded big-packet file once its message is the reader's, unless
// the login is inside a transaction (a rollback gives the message back).
void DropBigPkt(const ZOR_ID* id, const std::string& path);

// LoadBigPkt, then DropBigPkt: for a message that is the reader's already.
int ReadBigPkt(ZOR_ID* id, ZORMSG_INFO* info, char** content);
