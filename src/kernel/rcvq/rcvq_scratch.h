// Buffers a thread keeps from request to request, so that serving a request
// allocates nothing once they have grown. A use that a large message grew
// beyond a few hundred units lets the memory go when it ends; a message of
// 64 KiB keeps its buffers, as freeing and allocating them per message costs
// the allocator's trims of the heap, each a system call.
#pragma once

#include <cstddef>
#include <vector>

template <class T>
class ScratchUse {
public:
    // kept: a thread_local vector of the caller; it is empty on entry.
    explicit ScratchUse(std::vector<T>& kept) : kept_(kept) { kept_.clear(); }
    ScratchUse(const ScratchUse&) = delete;
    ScratchUse& operator=(const ScratchUse&) = delete;
    ~ScratchUse() {
        if (kept_.capacity() * sizeof(T) > kKeepBytes) std::vector<T>().swap(kept_);
    }
    std::vector<T>& operator*() const { return kept_; }
    std::vector<T>* operator->() const { return &kept_; }

private:
    static constexpr std::size_t kKeepBytes = 256 * 1024;
    std::vector<T>& kept_;
};
