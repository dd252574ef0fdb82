/*
 * Ties one member of the node's semaphore set to a scope: construction takes it, and Release or
 * the destructor gives it back at most once.
 */
#include "kernel/rcvq/rcvq_lock.h"

#include "node/ipcwrap.h"
#include "node/log.h"
#include "node/segments.h"

SemHold::SemHold(int member)
    : member_(member), set_(View().SemSet), held_(Zor_SemP(set_, member) == 0) {}

void SemHold::Release() {
    if (held_) Zor_SemV(set_, member_);
    held_ = false;
}

bool SemHold::HeldOrLog(const char* who) const {
    if (held_) return true;
    ErrHere(kErrSemLock);
    WriteSysLog("%s: Zor_SemP error, semid=%d, offset=%d.", who, set_, member_);
    return false;
}
