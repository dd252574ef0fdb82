/*
 * Stores event sinks under increasing cookies and calls them in that order, which the map's
 * sorting provides.
 */
#include "component/connection_point.h"

#include <vector>

namespace component {

HRESULT SinkList::QueryInterface(const Guid& iid, std::shared_ptr<Unknown>* out) {
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        *out = shared_from_this();
        return S_OK;
    }
    out->reset();
    return E_NOINTERFACE;
}

HRESULT SinkList::Advise(std::shared_ptr<Dispatch> sink, uint32_t* cookie) {
    if (!sink || cookie == nullptr) return E_POINTER;
    std::lock_guard hold(lock_);
    *cookie = nextCookie_++;
    sinks_.emplace(*cookie, std::move(sink));
    return S_OK;
}

HRESULT SinkList::Unadvise(uint32_t cookie) {
    std::lock_guard hold(lock_);
    return sinks_.erase(cookie) == 1 ? S_OK : CONNECT_E_NOCONNECTION;
}

void SinkList::Fire(DispId id, std::span<const Variant> args) {
    // Sinks are called from a copy with the lock released, so they can call Advise or Unadvise. A
    // sink removed during the round stays alive and still gets this event.
    std::vector<std::shared_ptr<Dispatch>> now;
    {
        std::lock_guard hold(lock_);
        for (const auto& [cookie, sink] : sinks_) now.push_back(sink);
    }
    for (const auto& sink : now) {
        Variant ignored;
        sink->Invoke(id, InvokeKind::Method, args, &ignored);
    }
}

}  // namespace component
