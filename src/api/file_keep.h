// The received file of a message got outside a transaction, as it came:
// the get's in-place steps (the message exit, decryption, decompression)
// each put a new file in its place, so a hard link kept beside it under a
// name made from the message id holds the original bytes until the message
// is the reader's. A get that fails puts the file back before its message
// goes back to its queue, and a get after a reader killed half way starts
// from the keep, so no step is ever done twice. Inside a transaction the
// marks of tx_marks.h do that job.
#pragma once

#include <string>

#include "api/chain_return.h"
#include "api/zorapi.h"

// Lives on the thread for one get, beside the deferral of its delivery
// (TakeWhole); only a delivery that deferral keeps gets a keep.
class ReceivedFileKeep {
public:
    explicit ReceivedFileKeep(const TakenDeferral& deferral);
    ~ReceivedFileKeep();
    ReceivedFileKeep(const ReceivedFileKeep&) = delete;
    ReceivedFileKeep& operator=(const ReceivedFileKeep&) = delete;

    // The get failed: the file as it came takes its name again (logged when
    // it cannot).
    void PutBack();
    // The message is the reader's: the keep goes.
    void Drop();

private:
    friend int KeepReceivedFile(ZOR_ID* id, const std::string& path, const ZORMSG_INFO& info);

    const TakenDeferral& deferral_;
    ReceivedFileKeep* outer_;
    bool started_ = false;
    std::string path_, keep_;
};

// Called before a get's first in-place step on the received file at path
// (later calls of the same get do nothing): a keep an earlier get of the
// message left is put back over the file first, and then, outside a
// transaction, a new keep is made. 0, or -1 with the error set (108, 106).
int KeepReceivedFile(ZOR_ID* id, const std::string& path, const ZORMSG_INFO& info);
