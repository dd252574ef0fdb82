/*
 * Plays a script against a control and prints both its answers and the events it fires. RunScript
 * builds a ScriptRunner, which subscribes printers to the control's connection points, then parses
 * and runs one line at a time until one fails. Events arrive in EventPrinter::Invoke, which prints
 * them and counts them by id; a wait command takes one from that count and pumps messages while
 * there is none. An event that came before its wait is therefore still found.
 */
#include "zorocx/host_run.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "component/apartment.h"
#include "zorocx/host_script.h"

namespace zorocx {

using namespace component;

namespace {

// Prints every event it receives and counts those no wait has taken yet.
class EventPrinter final : public Dispatch {
public:
    EventPrinter(const InterfaceDesc& events, std::ostream& out) : events_(events), out_(out) {}

    HRESULT QueryInterface(const Guid& iid, std::shared_ptr<Unknown>* out) override {
        // The event interface's own id is accepted beside the general ones, and each gets the same
        // object.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == events_.iid) {
            *out = shared_from_this();
            return S_OK;
        }
        // Cleared so that a caller who ignores the result does not go on with an old pointer.
        out->reset();
        return E_NOINTERFACE;
    }
    HRESULT GetIDsOfNames(std::string_view name, DispId* id) override {
        const MemberDesc* member = FindMember(events_, name);
        if (member == nullptr) return DISP_E_UNKNOWNNAME;
        *id = member->id;
        return S_OK;
    }
    HRESULT Invoke(DispId id, InvokeKind, std::span<const Variant> args, Variant*) override {
        // An id the description lacks is still printed, as a number, and counted, so a script can
        // wait for it by number.
        const MemberDesc* member = FindMember(events_, id);
        out_ << "event " << (member ? std::string(member->name) : std::to_string(id)) << "(";
        for (size_t k = 0; k < args.size(); ++k) {
            if (k > 0) out_ << ", ";
            if (member && k < member->params.size()) out_ << member->params[k].name << "=";
            out_ << Describe(args[k]);
        }
        out_ << ")\n" << std::flush;
        ++unconsumed_[id];
        return S_OK;
    }
    const InterfaceDesc& GetTypeInfo() const override { return events_; }

    // Uses up one event: two firings satisfy two waits, and a third has to wait for a new one.
    bool Take(DispId id) {
        if (unconsumed_[id] == 0) return false;
        --unconsumed_[id];
        return true;
    }

private:
    // Held by reference, so the description must outlive the printer.
    const InterfaceDesc& events_;
    std::ostream& out_;
    std::map<DispId, int> unconsumed_;
};

struct Advised {
    std::shared_ptr<ConnectionPoint> point;
    std::shared_ptr<EventPrinter> sink;
    uint32_t cookie = 0;
};

class ScriptRunner {
public:
    ScriptRunner(const std::shared_ptr<Unknown>& control, std::ostream& out)
        : dispatch_(Query<Dispatch>(control, IID_IDispatch)), out_(out) {
        if (const auto container = Query<ConnectionPointContainer>(control, IID_IConnectionPointContainer))
            for (const auto& point : container->EnumConnectionPoints()) {
                // A printer for each point keeps the counts of equal ids from different event
                // interfaces apart.
                Advised a{point, std::make_shared<EventPrinter>(point->GetConnectionInterface(), out)};
                // A point that refuses the subscription is left out, so the destructor hands back
                // only cookies that were given.
                if (Succeeded(point->Advise(a.sink, &a.cookie))) advised_.push_back(std::move(a));
            }
    }
    ~ScriptRunner() {
        for (const Advised& a : advised_) a.point->Unadvise(a.cookie);
    }
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // Must be checked before Run, which uses dispatch_ without a test.
    bool ok() const { return dispatch_ != nullptr; }

    // "" when the command ran, else why it failed.
    std::string Run(const ScriptCommand& c) {
        if (c.kind == CommandKind::Wait) return Wait(c);
        DispId id = 0;
        // A member given as a number is used as the id directly, without asking the control for
        // the name.
        if (const auto number = DispIdText(c.member)) id = *number;
        else if (Failed(dispatch_->GetIDsOfNames(c.member, &id))) return "no member '" + c.member + "'";
        Variant result;
        HRESULT hr = S_OK;
        switch (c.kind) {
            case CommandKind::Set: hr = dispatch_->Invoke(id, InvokeKind::PropertyPut, {&c.value, 1}, &result); break;
            case CommandKind::Get: hr = dispatch_->Invoke(id, InvokeKind::PropertyGet, {}, &result); break;
            default: hr = dispatch_->Invoke(id, InvokeKind::Method, {}, &result); break;
        }
        if (Failed(hr)) return c.member + ": failed with " + HexCode(hr);
        if (c.kind != CommandKind::Set) out_ << c.member << " = " << Describe(result) << "\n" << std::flush;
        return {};
    }

private:
    std::string Wait(const ScriptCommand& c) {
        // The first printer that knows the name is the one waited on; a number is taken by the
        // first printer without a lookup.
        for (const Advised& a : advised_) {
            DispId id = 0;
            if (const auto number = DispIdText(c.member)) id = *number;
            else if (Failed(a.sink->GetIDsOfNames(c.member, &id))) continue;
            // Fixed once, so other messages handled in the meantime do not lengthen the wait.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(c.seconds);
            // Tried before the clock is read, so an event already counted satisfies even a wait of
            // 0 seconds.
            while (!a.sink->Take(id)) {
                const auto left = deadline - std::chrono::steady_clock::now();
                if (left <= std::chrono::steady_clock::duration::zero())
                    return "no " + c.member + " within " + std::to_string(c.seconds) + " s";
                // The cast rounds down, so 0.4 ms left would become 0 and the loop would spin; the
                // added millisecond keeps the pump waiting.
                PumpMessages(std::chrono::duration_cast<std::chrono::milliseconds>(left) +
                             std::chrono::milliseconds(1));
            }
            return {};
        }
        return "no event '" + c.member + "'";
    }

    static std::string HexCode(HRESULT hr) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string text = "0x";
        // Four bits at a time from the top, which keeps leading zeros: 5 becomes 0x00000005.
        for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(static_cast<uint32_t>(hr) >> shift) & 0xF];
        return text;
    }

    std::shared_ptr<Dispatch> dispatch_;
    std::ostream& out_;
    std::vector<Advised> advised_;
};

}  // namespace

int RunScript(std::istream& script, std::string_view source, const std::shared_ptr<Unknown>& control,
              std::ostream& out, std::ostream& err) {
    ScriptRunner runner(control, out);
    if (!runner.ok()) {
        err << source << ": the object has no dispatch interface\n";
        return 1;
    }
    std::string line;
    for (int number = 1; std::getline(script, line); ++number) {
        const ParsedLine parsed = ParseScriptLine(line);
        std::string why = parsed.error;
        // A line with neither an error nor a command does nothing but still counts, so the
        // reported numbers match the script.
        if (why.empty() && parsed.command) why = runner.Run(*parsed.command);
        if (!why.empty()) {
            err << source << ":" << number << ": " << why << "\n";
            return 1;
        }
    }
    return 0;
}

}  // namespace zorocx
