// A connection point that keeps its advised sinks and calls each of them
// when its owner fires an event.
#pragma once

#include <map>
#include <mutex>

#include "component/interfaces.h"

namespace component {

inline constexpr Guid IID_IConnectionPoint{
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

class SinkList final : public ConnectionPoint {
public:
    explicit SinkList(const InterfaceDesc& events) : events_(events) {}

    HRESULT QueryInterface(const Guid& iid, std::shared_ptr<Unknown>* out) override;
    const InterfaceDesc& GetConnectionInterface() const override { return events_; }
    HRESULT Advise(std::shared_ptr<Dispatch> sink, uint32_t* cookie) override;
    HRESULT Unadvise(uint32_t cookie) override;

    // Calls the event id on every sink advised now, in the order they came;
    // a sink may advise or unadvise from inside its call.
    void Fire(DispId id, std::span<const Variant> args);

private:
    const InterfaceDesc& events_;
    std::mutex lock_;
    std::map<uint32_t, std::shared_ptr<Dispatch>> sinks_;
    uint32_t nextCookie_ = 1;
};

}  // namespace component
