// A member of the node's mutex set SEM held for the life of the object.
#pragma once

#include "node/ipcwrap.h"
#include "node/segments.h"

class SemMemberLock {
public:
    explicit SemMemberLock(int member) : member_(member), held_(Zor_SemP(View().SemSet, member) == 0) {}
    ~SemMemberLock() {
        if (held_) Zor_SemV(View().SemSet, member_);
    }
    SemMemberLock(const SemMemberLock&) = delete;
    SemMemberLock& operator=(const SemMemberLock&) = delete;
    bool held() const { return held_; }

private:
    int member_;
    bool held_;
};
