// BrokerShm: the broker's own shared memory (key path ZORMSGDIR, id 'Y').
// A stop invocation finds ExitCtrl at its start; the other parts serve the
// running broker's threads. Every part starts on a multiple of 8.
#pragma once

#include <cstddef>
#include <cstdint>

namespace clibroker {

inline constexpr int kBrokerShmId = 'Y';

// The exit word, written once from 0 to 1, and the broker's process id.
struct ExitCtrlRecord {
    std::int32_t ExitFlag;
    std::int32_t Reserved4;
    std::uint32_t Pid;
    std::int32_t Reserved12;
};
static_assert(sizeof(ExitCtrlRecord) == 16);
static_assert(offsetof(ExitCtrlRecord, ExitFlag) == 0 && offsetof(ExitCtrlRecord, Pid) == 8);

// One task's share of the listen permission.
struct SockListenCtrlRecord {
    std::int32_t TaskId;
    std::int32_t ConnCount;
    std::int32_t ClientsValve;
    std::int32_t HasPermission;
    std::int32_t SemSet;
    std::int32_t Member;
};
static_assert(sizeof(SockListenCtrlRecord) == 24);
static_assert(offsetof(SockListenCtrlRecord, ConnCount) == 4 && offsetof(SockListenCtrlRecord, ClientsValve) == 8 &&
              offsetof(SockListenCtrlRecord, HasPermission) == 12 && offsetof(SockListenCtrlRecord, SemSet) == 16 &&
              offsetof(SockListenCtrlRecord, Member) == 20);

// Offsets of the parts for a task count. The task lists are kept in the
// tasks' own memory; their parts stay reserved at their sizes.
struct BrokerShmLayout {
    std::size_t exitCtrl = 0;
    std::size_t listenCtrl = 0;
    std::size_t taskHandles = 0;   // int32 per task: the task thread's id, -1 none
    std::size_t socketLists = 0;
    std::size_t clientLists = 0;
    std::size_t logArea = 0;       // CliLogArea
    std::size_t jmsConf = 0;
    std::size_t total = 0;
};

BrokerShmLayout LayOutBrokerShm(int taskNum, std::size_t jmsConfSize);

}  // namespace clibroker
