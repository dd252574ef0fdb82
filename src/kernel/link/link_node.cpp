/*
 * Looks up the node's name and configuration rows through View() afresh on each call.
 */
#include "kernel/link/link_node.h"

#include "kernel/link/field_text.h"
#include "node/segments.h"

std::array<char, kNodeNameSize> LocalNodeNameText() {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    if (ctrl == nullptr) return {};
    return TerminatedText(ctrl->Sys.LocalNodeName);
}

const UpNodeRecord* UpNodeOfLine(int line) {
    const KrnlShmView& krnl = View().Krnl;
    if (krnl.Head == nullptr || krnl.UpNode == nullptr) return nullptr;
    return line >= 1 && line <= krnl.Head->UpNodeNum ? krnl.UpNode + (line - 1) : nullptr;
}
