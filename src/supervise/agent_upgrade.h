// The upgrade transaction: with every file of an upload received and
// checked, the node is stopped, the files put in place and the node started
// again. The files stay only when the node comes back and its kernel
// serves; otherwise every one is put back and the node started as it was.
#pragma once

#include <memory>
#include <span>

#include "supervise/agent_files.h"

struct UpgradeResult {
    bool InPlace = false;     // the new files stay and the node serves on them
    bool Replaced = false;    // files were put in place (and, if not kept, back)
    bool Stopped = false;     // the node was stopped for it
    bool NodeServes = false;  // the node runs at the end, on whichever files
};

// Runs the transaction for files (agentReplaced: the agent's own program is
// among them), holding the node's upgrade mark throughout. Nothing is done,
// and the result says so, when the mark cannot be made.
UpgradeResult RunUpgrade(std::span<const std::unique_ptr<FileSink>> files, bool agentReplaced);
