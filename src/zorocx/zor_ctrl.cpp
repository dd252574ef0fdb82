/*
 * Gives the control its outer face: interface lookup, dispatch by name or id, the event connection
 * point, design-time drawing and the saved state. Invoke looks the id up in the member table, then
 * goes to PutProperty, GetProperty or a method pointer whose int result is converted to the type
 * the table states. The property values and the modified mark are touched under propertiesLock_,
 * since a receive thread can run beside the host's calls. The saved state is a short record of
 * fixed size that holds no property.
 */
#include "zorocx/zor_ctrl.h"

#include <algorithm>

#include "component/draw.h"
#include "zorocx/zor_ids.h"
#include "zorocx/zor_members.h"

namespace zorocx {

using namespace component;

namespace {

// Raised at the end of the constructor and lowered last in the destructor, after the join, so a
// control still waiting for its receive thread counts as alive.
std::atomic<int> liveControls{0};

// The stored state: the version (major in the high half) and the extent.
constexpr uint32_t kStateVersion = (uint32_t{kVersionMajor} << 16) | kVersionMinor;
// Three words of four bytes: version, width, height. Load accepts exactly this length.
constexpr size_t kStateSize = 12;

// Writes the low byte first whatever the machine's own byte order, so version 1.0, 0x00010000,
// becomes the bytes 00 00 01 00.
void PutWord(std::vector<uint8_t>* out, uint32_t word) {
    for (int k = 0; k < 4; ++k) out->push_back(static_cast<uint8_t>(word >> (8 * k)));
}

// Reads what PutWord wrote. There is no bounds check, so the caller must know that four bytes
// follow at. Widening to uint32_t before the shift keeps a high top byte out of an int's sign bit.
uint32_t WordAt(std::span<const uint8_t> in, size_t at) {
    uint32_t word = 0;
    for (int k = 0; k < 4; ++k) word |= uint32_t{in[at + k]} << (8 * k);
    return word;
}

}  // namespace

int LiveControls() { return liveControls.load(); }

std::shared_ptr<CZorCtrl> CZorCtrl::Create() { return std::make_shared<CZorCtrl>(); }

CZorCtrl::CZorCtrl()
    : events_(std::make_shared<SinkList>(DZorEventsDesc())), extent_{kWidth, kHeight} {
    record_.rgsLoc = -1;  // the state after a logout
    ClearSelectors(properties_);
    ++liveControls;
}

CZorCtrl::~CZorCtrl() {
    // Must come before the join, which waits for the loop to end. The join cannot be left out
    // either: destroying a std::thread that is still joinable ends the process.
    running_ = false;
    if (receiver_.joinable()) receiver_.join();
    --liveControls;
}

// One object answers for every interface listed here, so success hands out another owner of the
// same control. shared_from_this needs a control already held by a shared_ptr, which is why Create
// uses make_shared.
HRESULT CZorCtrl::QueryInterface(const Guid& iid, std::shared_ptr<Unknown>* out) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__DZor || iid == IID_IConnectionPointContainer ||
        iid == IID_IViewObject || iid == IID_IPersistStream) {
        *out = shared_from_this();
        return S_OK;
    }
    out->reset();
    return E_NOINTERFACE;
}

const InterfaceDesc& CZorCtrl::GetTypeInfo() const { return DZorDesc(); }

HRESULT CZorCtrl::GetIDsOfNames(std::string_view name, DispId* id) {
    const MemberDesc* member = FindMember(DZorDesc(), name);
    if (member == nullptr) return DISP_E_UNKNOWNNAME;
    *id = member->id;
    return S_OK;
}

HRESULT CZorCtrl::Invoke(DispId id, InvokeKind kind, std::span<const Variant> args, Variant* result) {
    const MemberDesc* member = FindMember(DZorDesc(), id);
    if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
    if (result == nullptr) return E_POINTER;
    if (kind == InvokeKind::PropertyPut) {
        if (member->kind == MemberKind::Method) return DISP_E_MEMBERNOTFOUND;
        if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
        // A put to a constant reports success and changes nothing.
        return member->kind == MemberKind::Constant ? S_OK : PutProperty(id, args[0]);
    }
    if (!args.empty()) return DISP_E_BADPARAMCOUNT;
    if (member->kind != MemberKind::Method) return GetProperty(id, result);
    // The search cannot miss: members of kind Method enter the description only from the Methods()
    // table.
    const auto method = std::ranges::find(Methods(), id, &MethodEntry::id);
    const int value = (this->*(method->call))();
    // The methods return int and the table decides what the caller sees: -1 stays -1 as I2, any
    // non-zero value is true as Bool, and a method without a result gives an empty Variant.
    switch (method->result) {
        case VarType::I2: *result = Variant::I2(static_cast<int16_t>(value)); break;
        case VarType::Bool: *result = Variant::Bool(value != 0); break;
        default: *result = Variant(); break;
    }
    return S_OK;
}

HRESULT CZorCtrl::GetProperty(DispId id, Variant* result) {
    const auto constant = std::ranges::find(Constants(), id, &ConstantEntry::id);
    if (constant != Constants().end()) {
        *result = constant->type == VarType::I2 ? Variant::I2(static_cast<int16_t>(constant->value))
                                                : Variant::I4(constant->value);
        return S_OK;
    }
    // The id came from the member table and is no constant, so it must be a property and needs no
    // test for end().
    const auto entry = std::ranges::find(Properties(), id, &PropertyEntry::id);
    std::lock_guard hold(propertiesLock_);
    // The entry holds a pointer to a field, and the field's type picks the Variant. The last
    // branch takes whatever is not I2, I4 or Bool as text, so a new field type needs its own
    // branch here and in PutProperty.
    std::visit(
        [&](auto field) {
            using T = std::remove_cvref_t<decltype(properties_.*field)>;
            const T& value = properties_.*field;
            if constexpr (std::is_same_v<T, int16_t>) *result = Variant::I2(value);
            else if constexpr (std::is_same_v<T, int32_t>) *result = Variant::I4(value);
            else if constexpr (std::is_same_v<T, bool>) *result = Variant::Bool(value);
            else *result = Variant::Text(value);
        },
        entry->field);
    return S_OK;
}

HRESULT CZorCtrl::PutProperty(DispId id, const Variant& value) {
    const auto entry = std::ranges::find(Properties(), id, &PropertyEntry::id);
    Variant typed;
    // Converted before the lock is taken and before anything is stored, so a value of the wrong
    // type leaves both the property and the modified mark as they were.
    if (const HRESULT hr = ChangeType(value, TypeOf(entry->field), &typed); Failed(hr)) return hr;
    std::lock_guard hold(propertiesLock_);
    std::visit(
        [&](auto field) {
            using T = std::remove_cvref_t<decltype(properties_.*field)>;
            T& target = properties_.*field;
            if constexpr (std::is_same_v<T, int16_t>) target = typed.i2();
            else if constexpr (std::is_same_v<T, int32_t>) target = typed.i4();
            else if constexpr (std::is_same_v<T, bool>) target = typed.boolean();
            else target = typed.text();
        },
        entry->field);
    // Set by each successful put, even of an equal value. Results that the methods copy back
    // through Update do not set it.
    modified_ = true;
    return S_OK;
}

HRESULT CZorCtrl::FindConnectionPoint(const Guid& iid, std::shared_ptr<ConnectionPoint>* out) {
    if (iid != DIID__DZorEvents) {
        out->reset();
        return CONNECT_E_NOCONNECTION;
    }
    *out = events_;
    return S_OK;
}

HRESULT CZorCtrl::Draw(DrawContext& dc, const Rect& bounds, bool designMode) {
    if (!designMode) return S_OK;
    Rect inner = bounds;
    dc.DrawEdge(&inner, EDGE_RAISED, BF_RECT | BF_ADJUST);
    dc.RenderBitmap(kBitmapId, bounds);
    return S_OK;
}

HRESULT CZorCtrl::SetExtent(const Size&) { return E_FAIL; }

// Replaces what out held. With the 28 x 20 extent the bytes are 00 00 01 00, 1C 00 00 00, 14 00 00
// 00.
HRESULT CZorCtrl::Save(std::vector<uint8_t>* out) {
    out->clear();
    PutWord(out, kStateVersion);
    PutWord(out, static_cast<uint32_t>(extent_.cx));
    PutWord(out, static_cast<uint32_t>(extent_.cy));
    std::lock_guard hold(propertiesLock_);
    modified_ = false;
    return S_OK;
}

// The length is tested first because WordAt reads unchecked. The high half of the first word is
// the major number, so 0x00010005 would load as well as 0x00010000, while a major number of 2 is
// refused.
HRESULT CZorCtrl::Load(std::span<const uint8_t> in) {
    // The extent is fixed, so only the version's major number matters.
    if (in.size() != kStateSize || WordAt(in, 0) >> 16 != kVersionMajor) return E_FAIL;
    return S_OK;
}

HRESULT CZorCtrl::IsDirty() const {
    std::lock_guard hold(propertiesLock_);
    return modified_ ? S_OK : S_FALSE;
}

// Returns a copy, so a method can work from one consistent set of values without holding the lock
// through a client API call that may wait.
ZorProperties CZorCtrl::Snapshot() const {
    std::lock_guard hold(propertiesLock_);
    return properties_;
}

}  // namespace zorocx
