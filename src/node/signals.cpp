#include "node/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "node/env.h"
#include "node/names.h"
#include "platform/named_event.h"

namespace {

struct SignalSlot {
    int number = -1;
    SignalHandler handler = nullptr;
};

std::mutex g_tableMutex;
SignalSlot g_signalTable[kMaxSignals];

// What a listener thread owns: its signal and the event it waits on.
struct Listener {
    int n;
    platform::NamedEvent event;
};

bool ValidSignal(int n) { return n >= 0 && n < kMaxSignals; }

// The listener: waits for the signal once, lets go of the event (it vanishes
// with its last handle) and runs the handler, which may end the thread.
void* T_SignalThread(void* parameter) {
    std::unique_ptr<Listener> listener(static_cast<Listener*>(parameter));
    const int n = listener->n;
    const auto result = listener->event.Wait();
    listener.reset();
    if (result != platform::WaitResult::kSignalled) return nullptr;

    SignalHandler handler = nullptr;
    {
        std::lock_guard lock(g_tableMutex);
        handler = g_signalTable[n].handler;
    }
    if (handler) handler(n);
    return nullptr;
}

}  // namespace

std::string SignalEventName(int n, int pid) {
    if (!ValidSignal(n)) return {};
    std::string name = MakeObjName(Env().IpcKeyPath.c_str(), "SIG", static_cast<char>('0' + n));
    if (name.empty()) return {};
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%d", pid);
    return name + suffix;
}

int T_SetSignal(int n, SignalHandler handler) {
    if (!ValidSignal(n) || !handler) return -1;
    {
        std::lock_guard lock(g_tableMutex);
        g_signalTable[n] = {n, handler};
    }
    // The event is made before the thread starts, not by it: a stop sent
    // right after start-up must find someone listening.
    auto listener = std::make_unique<Listener>();
    listener->n = n;
    const std::string name = SignalEventName(n, static_cast<int>(getpid()));
    if (platform::NamedEvent::Create(name, platform::EventReset::kManual, &listener->event) !=
        platform::IpcStatus::kOk)
        return -1;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, T_SignalThread, listener.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return -1;
    listener.release();  // the thread owns it now
    return 0;
}

int T_SendSignal(int n, int pid) {
    if (!ValidSignal(n) || pid <= 0) return -1;
    platform::NamedEvent event;
    if (platform::NamedEvent::Open(SignalEventName(n, pid), &event) != platform::IpcStatus::kOk) return -1;
    const bool set = event.Set() == platform::IpcStatus::kOk;
    event.Close();
    return set ? 0 : -1;
}
