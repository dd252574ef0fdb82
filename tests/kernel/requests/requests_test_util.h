// Requests as a client writes them to QOUT and the answers the kernel writes
// back, for tests whose child process plays client and kernel at once.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/app_codes.h"
#include "kernel/kernel_node_fixture.h"
#include "kernel/requests/requests.h"
#include "kernel/records/trans_records.h"
#include "node/bqs.h"
#include "node/bufchain.h"
#include "node/env.h"
#include "node/msgdes.h"
#include "node/segments.h"

namespace kerneltest {

inline void Send(const APP_QUE& request) {
    ASSERT_EQ(T_QueWrite(View().QOUT, &request, sizeof request), 0);
}

// Sends and serves it: the kernel's next pass.
inline void Serve(const APP_QUE& request) {
    Send(request);
    Handle_QOUT_msg();
}

// The answer of type `type` waiting on a queue, or an answer with Command -1
// when there is none.
inline APP_QUE TakeAnswer(int handle, int type) {
    APP_QUE answer{};
    answer.Command = -1;
    const int length = T_QueRead(handle, &answer, sizeof answer, type, 0);
    if (length < 0) answer.Command = -1;
    return answer;
}
inline APP_QUE AuxAnswer(int slot = 0) { return TakeAnswer(View().QAUX, slot + kRgsTypeBase); }
inline APP_QUE InAnswer(int slot = 0) { return TakeAnswer(View().QIN, slot + kRgsTypeBase); }

// A request without data (COMMIT, ROLLBACK, AQCMD_APDEAD).
inline APP_QUE MakeBare(std::int32_t command, int slot = 0, int txFlag = 1) {
    APP_QUE request{};
    request.mtype = kQueMtypeRequest;
    request.rtype = slot + kRgsTypeBase;
    request.RgsLoc = slot;
    request.Command = command;
    request.TxFlag = txFlag;
    request.timeout = 120;
    request.bufHead = request.bufTail = kNoLink;
    return request;
}

// Puts a buffer message and returns the answer code.
inline int PutMsg(const char* queue, const char* name, const std::string& data, int slot = 0,
                  int txFlag = 0) {
    ZORMSG_INFO info = MakeInfo(queue, name);
    Serve(MakePut(info, data, slot, txFlag));
    return AuxAnswer(slot).Command;
}

// The request a reader writes to name the message an answer handed out:
// AQCMD_TAKEN once it copied it, AQCMD_GIVEBACK when it will not take it.
inline APP_QUE NameHandedOut(std::int32_t command, const APP_QUE& answer) {
    APP_QUE request = MakeBare(command, answer.RgsLoc, 0);
    std::memcpy(request.QueName, answer.QueName, sizeof request.QueName);
    request.timeout = answer.timeout;
    request.BegRcvTime = answer.BegRcvTime;
    return request;
}

// Gets the first message of a queue without waiting, and takes it as a
// reader does; its data (the chain
// read and released) in *data.
inline int GetMsg(const char* queue, std::string* data = nullptr, int slot = 0, int txFlag = 0,
                  const char* name = nullptr) {
    ZORMSG_INFO criteria{};
    if (name) std::strncpy(criteria.MsgName, name, sizeof criteria.MsgName - 1);
    APP_QUE get = MakeGet(queue, criteria, 0, slot);
    get.TxFlag = txFlag;
    Serve(get);
    const APP_QUE answer = InAnswer(slot);
    if (answer.Command == kAnsGetOk) {
        const std::string text = ReadAnswer(answer);
        if (data) *data = text;
        if (txFlag != kTxFlagInTx) Serve(NameHandedOut(AQCMD_TAKEN, answer));
    }
    return answer.Command;
}

// A DEL request whose criteria name the queue (and the message name pattern).
inline APP_QUE MakeDel(const char* queue, const char* name = nullptr, int slot = 0) {
    ZORMSG_INFO criteria{};
    std::strncpy(criteria.QueName, queue, sizeof criteria.QueName - 1);
    if (name) std::strncpy(criteria.MsgName, name, sizeof criteria.MsgName - 1);
    APP_QUE del = MakeBare(AQCMD_DEL, slot, 0);
    EXPECT_EQ(WriteBuffer(kSndBufPool, &criteria, nullptr, nullptr, 0, &del), 0);
    return del;
}

// Deletes by name (inside the transaction of slot 0 with txFlag 1); the
// answer code.
inline int Del(const char* queue, const char* name, int txFlag = 0) {
    APP_QUE del = MakeDel(queue, name);
    del.TxFlag = txFlag;
    Serve(del);
    return AuxAnswer().Command;
}

inline RcvQ& RcvQRow(int r) { return View().Msg.RcvQTbl[r]; }
inline MsgDes& RcvDes(int r, int i) { return View().Msg.RcvMsgDes[RcvQRow(r).MsgDesPtr + i]; }
inline Trans_Info_Tbl& TransRowOf(int slot) { return reinterpret_cast<Trans_Info_Tbl*>(View().Msg.TransInfo)[slot]; }

// The names of a receive queue's ready messages, head first.
inline std::string ReadyNames(int r) {
    std::string names;
    for (int32_t d = RcvQRow(r).ReadyMsgsLinkHandle.Head; d >= 0; d = RcvDes(r, d).Next)
        names += std::string(names.empty() ? "" : ",") + RcvDes(r, d).MsgName;
    return names;
}

// Record `slot` of transtat.log; {-1, -1} when the file does not reach it.
inline TransStatRecord TransRecord(int slot) {
    TransStatRecord record{0xFFFFFFFFu, 0xFFFFFFFFu};
    if (FILE* file = std::fopen(Env().TransFile.c_str(), "rb")) {
        if (std::fseek(file, 8L * slot, SEEK_SET) != 0 || std::fread(&record, 8, 1, file) != 1)
            record = {0xFFFFFFFFu, 0xFFFFFFFFu};
        std::fclose(file);
    }
    return record;
}

}  // namespace kerneltest
