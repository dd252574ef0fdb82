// Start, Stop and the receive loop. The loop gets the messages of QueName
// on its own thread and posts each to the apartment of the thread that
// called Start; there, when the host pumps, the message's properties are
// set and ZorMsgDeal is raised, so the host meets its properties and the
// event on one thread. The posted call holds the control weakly: a control
// destroyed meanwhile receives nothing.
#include <chrono>

#include "zorocx/zor_ctrl.h"
#include "zorocx/zor_members.h"
#include "zorocx/zor_records.h"

namespace zorocx {

using component::Variant;

namespace {

constexpr auto kRoundPause = std::chrono::milliseconds(100);

}  // namespace

int CZorCtrl::Start() {
    // One loop at a time: a second Start while it runs is refused; after a
    // Stop, the previous loop is waited for (it ends after its current get).
    if (running_) return 0;
    if (receiver_.joinable()) receiver_.join();
    const ZorProperties p = Snapshot();
    if (WithRecord([&](ZOR_ID* id) { return zor_login(id, p.CliType, p.flag); }) < 0) return 0;
    running_ = true;
    receiver_ = std::thread(&CZorCtrl::ReceiveLoop, this, component::Apartment::Current(), weak_from_this());
    return 1;
}

int CZorCtrl::Stop() {
    running_ = false;
    return 1;
}

void CZorCtrl::ReceiveLoop(std::shared_ptr<component::Apartment> host, std::weak_ptr<Unknown> self) {
    while (running_) {
        ZORMSG_INFO info{};
        CopyText(info.QueName, Snapshot().QueName);
        std::string text;
        // A wait of 1 is raised to the node's TimeV by the API.
        const int result = WithRecord([&](ZOR_ID* id) {
            char* content = nullptr;
            const int got = zor_getmsg(id, &info, &content, 1);
            if (got == 0) text = ContentText(content, info.MsgLen);
            return got;
        });
        if (result == 0)
            host->Post([self, info, text = std::move(text)]() mutable {
                if (const auto alive = std::dynamic_pointer_cast<CZorCtrl>(self.lock()))
                    alive->Deliver(info, std::move(text));
            });
        std::this_thread::sleep_for(kRoundPause);
    }
    WithRecord(zor_logout);
}

void CZorCtrl::Deliver(const ZORMSG_INFO& info, std::string content) {
    const Variant args[] = {
        Variant::I2(static_cast<signed char>(info.MsgType)),
        Variant::Text(FieldText(info.MsgName)),
        Variant::I4(info.MsgLen),
        Variant::Text(content),
        Variant::I4(info.Expiry),
        Variant::Text(FieldText(info.SrcNode)),
        Variant::Text(FieldText(info.ReportQName)),
        Variant::Text(FieldText(info.UsrContext)),
        Variant::I4(info.MsgId.time),
        Variant::I2(static_cast<int16_t>(info.MsgId.id)),
        Variant::I2(static_cast<int16_t>(info.MsgId.rgsLoc)),
    };
    Update([&](ZorProperties& p) { CopyDelivered(info, std::move(content), p); });
    events_->Fire(DISPID_ZorMsgDeal, args);
}

}  // namespace zorocx
