/*
 * Computes where each part of the broker's shared memory starts by laying the parts end to end,
 * each size rounded up to a multiple of 8.
 */
#include "clibroker/broker_shm.h"

#include "clibroker/clilog.h"

namespace clibroker {
namespace {

std::size_t Align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

}  // namespace

// A negative task count counts as 0. With 3 tasks listenCtrl starts at 16, taskHandles at 88,
// socketLists at 104 (12 bytes take 16) and clientLists at 128.
BrokerShmLayout LayOutBrokerShm(int taskNum, std::size_t jmsConfSize) {
    const auto tasks = static_cast<std::size_t>(taskNum < 0 ? 0 : taskNum);
    BrokerShmLayout l;
    std::size_t at = 0;
    const auto place = [&at](std::size_t size) {
        const std::size_t start = at;
        at += Align8(size);
        return start;
    };
    l.exitCtrl = place(sizeof(ExitCtrlRecord));
    l.listenCtrl = place(sizeof(SockListenCtrlRecord) * tasks);
    l.taskHandles = place(4 * tasks);
    l.socketLists = place(8 * tasks);
    l.clientLists = place(12 * tasks);
    l.logArea = place(sizeof(CliLogArea));
    l.jmsConf = place(jmsConfSize);
    l.total = Align8(at);
    return l;
}

}  // namespace clibroker
