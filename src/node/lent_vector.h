// A vector lent by the calling thread for the life of one object and given
// back with the room it grew to, so that a step taken for every request
// allocates nothing once warm. A step taken inside another (a report stored
// while a message is) is lent a vector of its own: nothing it does reaches
// the outer one's. A vector that a large message grew beyond kKeepBytes is
// let go when given back; one of a 64 KiB message is kept, as freeing and
// allocating it per message costs the allocator's trims of the heap, each a
// system call.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

template <class T>
class LentVector {
public:
    static constexpr std::size_t kKeepBytes = 256 * 1024;

    LentVector() {
        std::vector<std::vector<T>>& shelf = Shelf();
        if (shelf.capacity() < kMostKept) shelf.reserve(kMostKept);
        if (!shelf.empty()) {
            vector_ = std::move(shelf.back());
            shelf.pop_back();
        }
        vector_.clear();
    }
    // The shelf has its room already: giving back never allocates. Lends
    // nested deeper than it holds are simply not kept.
    ~LentVector() {
        std::vector<std::vector<T>>& shelf = Shelf();
        if (vector_.capacity() * sizeof(T) <= kKeepBytes && shelf.size() < shelf.capacity())
            shelf.push_back(std::move(vector_));
    }
    LentVector(const LentVector&) = delete;
    LentVector& operator=(const LentVector&) = delete;

    std::vector<T>& operator*() { return vector_; }
    std::vector<T>* operator->() { return &vector_; }

private:
    static constexpr std::size_t kMostKept = 8;
    static std::vector<std::vector<T>>& Shelf() {
        thread_local std::vector<std::vector<T>> shelf;
        return shelf;
    }
    std::vector<T> vector_;
};
