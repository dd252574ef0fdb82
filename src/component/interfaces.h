// The contracts between objects, hosts and servers. Objects live in
// std::shared_ptr (the reference count), and an object hands out its other
// interfaces through QueryInterface.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "component/guid.h"
#include "component/result.h"
#include "component/typelib.h"
#include "component/variant.h"

namespace component {

class Unknown : public std::enable_shared_from_this<Unknown> {
public:
    virtual ~Unknown() = default;
    // The object as the interface iid (null with E_NOINTERFACE when it has
    // none).
    virtual HRESULT QueryInterface(const Guid& iid, std::shared_ptr<Unknown>* out) = 0;
};

// The interface iid of object, as I; null when the object lacks it.
template <class I>
std::shared_ptr<I> Query(const std::shared_ptr<Unknown>& object, const Guid& iid) {
    std::shared_ptr<Unknown> found;
    if (!object || Failed(object->QueryInterface(iid, &found))) return nullptr;
    return std::dynamic_pointer_cast<I>(found);
}

enum class InvokeKind : uint8_t { Method = 1, PropertyGet = 2, PropertyPut = 4 };

// Late binding: members by dispatch id, found by name. Arguments are given
// in the order the member declares them.
class Dispatch : public virtual Unknown {
public:
    virtual HRESULT GetIDsOfNames(std::string_view name, DispId* id) = 0;
    virtual HRESULT Invoke(DispId id, InvokeKind kind, std::span<const Variant> args, Variant* result) = 0;
    virtual const InterfaceDesc& GetTypeInfo() const = 0;
};

class ClassFactory : public virtual Unknown {
public:
    virtual HRESULT CreateInstance(const Guid& iid, std::shared_ptr<Unknown>* out) = 0;
};

// Outgoing calls: a sink advised on a connection point receives the
// events of its interface through its Invoke.
class ConnectionPoint : public virtual Unknown {
public:
    // The events' interface (its iid and members).
    virtual const InterfaceDesc& GetConnectionInterface() const = 0;
    virtual HRESULT Advise(std::shared_ptr<Dispatch> sink, uint32_t* cookie) = 0;
    virtual HRESULT Unadvise(uint32_t cookie) = 0;
};

class ConnectionPointContainer : public virtual Unknown {
public:
    virtual HRESULT FindConnectionPoint(const Guid& iid, std::shared_ptr<ConnectionPoint>* out) = 0;
    virtual std::vector<std::shared_ptr<ConnectionPoint>> EnumConnectionPoints() = 0;
};

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
    int32_t cx = 0, cy = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

class DrawContext;

// Drawing and sizing in a container.
class ViewObject : public virtual Unknown {
public:
    // designMode: the container is designing, not running, its form.
    virtual HRESULT Draw(DrawContext& dc, const Rect& bounds, bool designMode) = 0;
    virtual Size GetExtent() const = 0;
    virtual HRESULT SetExtent(const Size& size) = 0;
};

// The state a container saves with its document.
class PersistStream : public virtual Unknown {
public:
    virtual HRESULT Save(std::vector<uint8_t>* out) = 0;
    virtual HRESULT Load(std::span<const uint8_t> in) = 0;
    virtual HRESULT InitNew() = 0;
};

}  // namespace component
