/*
 * Judges a path by its text and the message's marks: it must lie under the send-files directory,
 * then match one mark.
 */
#include "kernel/requests/removal_rule.h"

#include "kernel/rcvq/rcvq_filemsg.h"
#include "node/env.h"
#include "node/filenames.h"

bool KernelMayRemove(const std::string& path, const TempFileMarks& marks) {
    const std::string& dir = Env().SndFilesDir;
    // With directory "/s", "/s/" fails on length and "/sx/a" on the slash.
    if (dir.empty() || path.size() <= dir.size() + 1 || path.compare(0, dir.size() + 1, dir + "/") != 0)
        return false;
    const std::string name = path.substr(dir.size() + 1);
    if (!IsSafePeerFileName(name)) return false;
    return (marks.BigPktFlag == 1 && name == BigPktName(marks.srcNode, marks.msgId)) ||
           (marks.CryptFlag == 1 && EndsWith(name, ".crp")) || (marks.CompressFlag == 1 && EndsWith(name, ".Z")) ||
           marks.exitCopy;
}
