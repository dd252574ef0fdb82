// CZorCtrl: the control. One instance holds one login record and, as
// properties, the attributes of the messages it puts and gets. Each method
// copies the properties it needs into zeroed records, makes one call of the
// client API with the login record and copies the results back. Start logs
// in and runs a receive thread that raises ZorMsgDeal for each message of
// QueName; the event reaches the host on the thread that called Start,
// when that thread pumps its apartment.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "api/zorapi.h"
#include "component/apartment.h"
#include "component/connection_point.h"
#include "component/interfaces.h"
#include "zorocx/zor_properties.h"

namespace zorocx {

enum class RecordMethod : uint8_t;
struct CallRecords;

class CZorCtrl final : public component::Dispatch,
                       public component::ConnectionPointContainer,
                       public component::ViewObject,
                       public component::PersistStream {
public:
    static std::shared_ptr<CZorCtrl> Create();
    CZorCtrl();
    // Ends the receive loop: the running flag is cleared and the thread
    // joined (it returns after its current get, at most the node's TimeV,
    // and its 100 ms sleep), so nothing of it runs after the control.
    ~CZorCtrl() override;
    CZorCtrl(const CZorCtrl&) = delete;
    CZorCtrl& operator=(const CZorCtrl&) = delete;

    // Unknown
    component::HRESULT QueryInterface(const component::Guid& iid, std::shared_ptr<Unknown>* out) override;
    // Dispatch: properties, constants and methods of _DZor.
    component::HRESULT GetIDsOfNames(std::string_view name, component::DispId* id) override;
    component::HRESULT Invoke(component::DispId id, component::InvokeKind kind,
                              std::span<const component::Variant> args, component::Variant* result) override;
    const component::InterfaceDesc& GetTypeInfo() const override;
    // ConnectionPointContainer: _DZorEvents.
    component::HRESULT FindConnectionPoint(const component::Guid& iid,
                                           std::shared_ptr<component::ConnectionPoint>* out) override;
    std::vector<std::shared_ptr<component::ConnectionPoint>> EnumConnectionPoints() override { return {events_}; }
    // ViewObject: invisible at run time; at design time a raised edge and
    // bitmap 1. The size stays 28 x 20.
    component::HRESULT Draw(component::DrawContext& dc, const component::Rect& bounds, bool designMode) override;
    component::Size GetExtent() const override { return {extent_.cx, extent_.cy}; }
    component::HRESULT SetExtent(const component::Size& size) override;
    // PersistStream: the version 1.0 and the stock state (the extent);
    // no property of _DZor is saved.
    component::HRESULT Save(std::vector<uint8_t>* out) override;
    component::HRESULT Load(std::span<const uint8_t> in) override;
    component::HRESULT InitNew() override { return component::S_OK; }
    // S_OK when a property was written since the last save, else S_FALSE.
    component::HRESULT IsDirty() const;

    // The methods of _DZor; the result as the member table types it.
    int zorLogin();
    int zorLogout();
    int zorPutMsg();
    int Start();
    int Stop();
    int zorBegin();
    int zorCommit();
    int zorRollBack();
    int zorConn();
    int zorDisconn();
    int zorGetMsg();
    int zorPub();
    int zorDelPub();
    int zorSub();
    int zorDelSub();
    int zorGetSubMsg();
    int zorGetErr();
    int zorGetEvent();
    int zorGetLocalNode();
    int zorTestLine();
    int zorDelMsg();
    int zorClear();
    int zorChkSys();
    int zorGetSndQStat();
    int zorGetRcvQStat();
    int AboutBox();

    bool ReceiveLoopRunning() const { return receiver_.joinable(); }

private:
    ZorProperties Snapshot() const;
    template <class Fn>
    void Update(Fn&& change) {
        std::lock_guard hold(propertiesLock_);
        change(properties_);
    }
    // An API call on the login record, serialised with the receive loop.
    template <class Fn>
    int WithRecord(Fn&& call) {
        std::lock_guard hold(recordLock_);
        return call(&record_);
    }
    // The same under the error rule: a negative result keeps the low 16
    // bits of the login's error number in errno.
    template <class Fn>
    int Call(Fn&& call) {
        int32_t number = 0;
        const int result = WithRecord([&](ZOR_ID* id) {
            const int r = call(id);
            number = id->zorerrno;
            return r;
        });
        if (result < 0) Update([&](ZorProperties& p) { p.errNo = static_cast<int16_t>(number); });
        return result;
    }
    // zorPutMsg and zorPub: the records and a content buffer of MsgLen + 1
    // bytes for send; on success the new message's id goes to Time, Id and
    // RgsLoc.
    int SendContent(RecordMethod method, const std::function<int(ZOR_ID*, CallRecords&, char*)>& send);
    // zorGetMsg, zorGetSubMsg, zorGetEvent: get fills info and points
    // content into the login's buffer, which is read as text (MsgLen bytes
    // of info at most) before the record is released.
    int GetContent(const ZORMSG_INFO& info, const std::function<int(ZOR_ID*, char**)>& get, std::string* text);
    component::HRESULT GetProperty(component::DispId id, component::Variant* result);
    component::HRESULT PutProperty(component::DispId id, const component::Variant& value);
    void ReceiveLoop(std::shared_ptr<component::Apartment> host, std::weak_ptr<Unknown> self);
    void Deliver(const ZORMSG_INFO& info, std::string content);

    mutable std::mutex propertiesLock_;
    ZorProperties properties_;
    bool modified_ = false;

    std::mutex recordLock_;
    ZOR_ID record_{};

    std::atomic<bool> running_{false};
    std::thread receiver_;
    std::shared_ptr<component::SinkList> events_;
    component::Size extent_;
};

// Controls alive in the process (for DllCanUnloadNow).
int LiveControls();

}  // namespace zorocx
