/*
 * Keeps one process-wide list of message boxes, with a mutex guarding every access to it.
 */
#include "component/ui_sink.h"

#include <cstdio>

namespace component {

UiSink& UiSink::Instance() {
    static UiSink sink;
    return sink;
}

void UiSink::MessageBox(std::string_view text, std::string_view caption) {
    std::lock_guard hold(lock_);
    shown_.push_back({std::string(caption), std::string(text)});
    // The views need not end in a zero byte, so their lengths are passed along.
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
}

std::vector<ShownBox> UiSink::Shown() const {
    // The caller gets a copy made under the lock, unaffected by later boxes.
    std::lock_guard hold(lock_);
    return shown_;
}

void UiSink::Clear() {
    std::lock_guard hold(lock_);
    shown_.clear();
}

}  // namespace component
