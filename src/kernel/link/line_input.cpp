/*
 * Keeps each line's read-ahead bytes in one buffer, the waiting ones between begin_ and end_. Room
 * gives the free tail for a socket read, Filled counts what arrived, and TakeInto serves it from
 * the front.
 */
#include "kernel/link/line_input.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace {

// Per line, kept in place as lines are added; the kernel's one thread
// serves every line.
std::deque<LineInput>& Inputs() {
    static std::deque<LineInput> inputs;
    return inputs;
}

}  // namespace

std::size_t LineInput::TakeInto(std::span<std::uint8_t> into) {
    const std::size_t n = std::min(into.size(), Waiting());
    if (n == 0) return 0;
    std::memcpy(into.data(), bytes_.data() + begin_, n);
    begin_ += n;
    // Once drained, both marks go back to the front, so the next Room has nothing to move.
    if (begin_ == end_) begin_ = end_ = 0;
    return n;
}

std::span<std::uint8_t> LineInput::Room() {
    if (bytes_.empty()) bytes_.resize(kCapacity);
    // With 300 bytes read and 100 taken, the 200 left move to offset 0 and 130872 stay free.
    if (begin_ > 0) {
        std::memmove(bytes_.data(), bytes_.data() + begin_, Waiting());
        end_ -= begin_;
        begin_ = 0;
    }
    return std::span(bytes_).subspan(end_);
}

void LineInput::Drop() {
    // Swapping with an empty vector frees the memory, which clear() would keep.
    std::vector<std::uint8_t>().swap(bytes_);
    begin_ = end_ = 0;
    mayRead = true;
}

LineInput& InputOf(int sipIdx) {
    auto& inputs = Inputs();
    const auto at = static_cast<std::size_t>(std::max(sipIdx, 0));
    if (inputs.size() <= at) inputs.resize(at + 1);
    return inputs[at];
}

void DropLineInput(int sipIdx) {
    auto& inputs = Inputs();
    if (sipIdx >= 0 && static_cast<std::size_t>(sipIdx) < inputs.size()) inputs[static_cast<std::size_t>(sipIdx)].Drop();
}

bool LineInputWaiting(int sipIdx) {
    const auto& inputs = Inputs();
    return sipIdx >= 0 && static_cast<std::size_t>(sipIdx) < inputs.size() &&
           inputs[static_cast<std::size_t>(sipIdx)].Waiting() > 0;
}
