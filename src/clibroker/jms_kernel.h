// One kernel session of a JMS connection (its receiving or its sending
// side), held through the session form of the client API.
#pragma once

#include <cstdint>
#include <string_view>

#include "api/zorapi.h"

// Results of a non-blocking get.
inline constexpr int kGotMessage = 0;
inline constexpr int kGetNoAnswerYet = 1;
inline constexpr int kGetNoMessage = 2;
inline constexpr int kGetFailed = -1;

// The get wait that waits without limit.
inline constexpr std::int32_t kWaitForever = 0x7fffffff;

// Attaches the broker to the node for every session: 0 or -1.
int JmsKernel_Attach();
// Lets the attachment go once no session is left, before the process's
// statics (the platform layer among them) are destroyed.
void JmsKernel_Detach();

class KernelSession {
public:
    KernelSession() = default;
    KernelSession(const KernelSession&) = delete;
    KernelSession& operator=(const KernelSession&) = delete;
    ~KernelSession() { Close(); }

    int Login();
    void Logout();
    bool LoggedIn() const { return loggedIn_; }
    int Begin();
    int Commit();
    int Rollback();
    // Rolls an open transaction back and logs out.
    void Close();

    // 0 or -1; info->MsgId is the stored message's id.
    int Put(ZORMSG_INFO* info, char* content);
    int Pub(ZORMSG_INFO* info, ZORPS_INFO* ps, char* content);
    // A subscription of this session's process that the session itself
    // does not hold: 0 with info->MsgId its id, or -1.
    int Sub(ZORMSG_INFO* info, ZORPS_INFO* ps);
    int DelSub(ZORMSG_INFO* info, ZORPS_INFO* ps);

    // Asks for a message (ps null: a queue message; else a subscription's)
    // without blocking; the same get is looked for again until it ends.
    // waitSeconds 0 does not wait at the kernel, kWaitForever waits without
    // limit. kGotMessage with info and *content (valid until the next get).
    int Get(ZORMSG_INFO* info, ZORPS_INFO* ps, char** content, std::int32_t waitSeconds);
    // The caller gives up a get still under way: its answer is read by the
    // next get, which asks again when that answer is "no message".
    void Abandon() { abandoned_ = stamp_ != 0; }

private:
    ZOR_ID id_{};
    bool loggedIn_ = false;
    std::uint32_t stamp_ = 0;
    bool abandoned_ = false;
};

// Whether the node has a send or receive queue of that name (the session
// API's attachment is needed).
bool NodeHasQueue(std::string_view name);
