/*
 * Keeps the topic tree on disk as two files that are replaced together, and writes single
 * subscription records in place. ReplaceTopicFiles closes the descriptors, writes both images
 * under backup names, has FinishPendingSwap move them into place and opens the results.
 * WriteSubRecord works through the descriptor this leaves open, so it fails until a replacement
 * has succeeded. The two descriptors are shared by the whole process and are -1 while closed.
 */
#include "psbroker/topic_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "node/env.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "platform/file_replace.h"

namespace {

constexpr mode_t kFileMode = 0660;
constexpr char kBakSuffix[] = "_bak";

int g_topicFd = -1;
int g_subFd = -1;

std::string Bak(const std::string& path) { return path + kBakSuffix; }

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A rename survives a power loss only once its directory is synced. The directory is cut from the
// path: "zor_sub" gives ".", "/zor_sub" gives "/", and "/a/zor_sub" gives "/a".
bool SyncDirOf(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool RenameOver(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    ErrHere(kErrFileWrite);
    WriteSysLog("rename [%s] to [%s] err, errno=%d", from.c_str(), to.c_str(), errno);
    return false;
}

template <class Record>
void Append(std::string& image, const Record* records, int count) {
    if (records != nullptr && count > 0)
        image.append(reinterpret_cast<const char*>(records), sizeof(Record) * static_cast<size_t>(count));
}

bool WriteImage(const std::string& path, const std::string& image) {
    if (ReplaceFileContent(path.c_str(), image, kFileMode) == ReplaceResult::Ok) return true;
    ErrHere(kErrFileCreate);
    WriteSysLog("CreatFile [%s] err", path.c_str());
    return false;
}

}  // namespace

int FinishPendingSwap() {
    const std::string topic = Env().TopicFile, sub = Env().SubFile;
    const bool topicBak = Exists(Bak(topic)), subBak = Exists(Bak(sub));
    if (topicBak && !subBak) {
        ::unlink(Bak(topic).c_str());
        return 0;
    }
    // The order must stay. A crash between the renames leaves only the sub backup, which the next
    // start still puts in place. The other way round it would leave only the topic backup, which
    // is dropped, and a new zor_sub would stand beside an old zor_topic.
    if (topicBak && !RenameOver(Bak(topic), topic)) return -1;
    if (subBak && !RenameOver(Bak(sub), sub)) return -1;
    if ((topicBak || subBak) && !SyncDirOf(topic)) return -1;
    return 0;
}

std::string TopicFileImage(const TopicTree& tree) {
    std::string image;
    Append(image, tree.top, tree.top ? 1 : 0);
    Append(image, tree.nodes, tree.nodeCount);
    return image;
}

std::string SubFileImage(const TopicTree& tree) {
    std::string image;
    Append(image, tree.subs, tree.subCount);
    return image;
}

int ReplaceTopicFiles(const TopicTree& tree) {
    // After a rename an open descriptor still refers to the replaced file, and record writes
    // through it would never reach the new one.
    CloseTopicFiles();
    const std::string topic = Env().TopicFile, sub = Env().SubFile;
    // The sub image is written last and only if the topic image succeeded, so the presence of its
    // backup proves that both are whole.
    if (!WriteImage(Bak(topic), TopicFileImage(tree)) || !WriteImage(Bak(sub), SubFileImage(tree)))
        return -1;
    if (FinishPendingSwap() != 0) return -1;
    g_topicFd = ::open(topic.c_str(), O_RDWR | O_CLOEXEC);
    g_subFd = ::open(sub.c_str(), O_RDWR | O_CLOEXEC);
    if (g_topicFd < 0 || g_subFd < 0) {
        ErrHere(kErrFileRead);
        WriteSysLog("OpenFile [%s] err", g_topicFd < 0 ? topic.c_str() : sub.c_str());
        CloseTopicFiles();
        return -1;
    }
    return 0;
}

bool ReadWholeFile(const std::string& path, std::vector<char>& out, bool* missing) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Taken right after the open, before another call can change errno. A file that cannot be
    // opened is not logged here; a failing read is.
    if (missing != nullptr) *missing = fd < 0 && errno == ENOENT;
    if (fd < 0) return false;
    char chunk[8192];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            ErrHere(kErrFileRead);
            WriteSysLog("ReadFile [%s] err", path.c_str());
            return false;
        }
        out.insert(out.end(), chunk, chunk + got);
    }
    ::close(fd);
    return true;
}

int WriteSubRecord(int record) {
    const TopicTree tree = SharedTree();
    // The record index is also the file position: record 3 is written at byte 228. An index
    // outside the table would write past the image or read past the shared records.
    if (g_subFd < 0 || record < 0 || record >= tree.subCount) return -1;
    const ssize_t wrote =
        ::pwrite(g_subFd, &tree.subs[record], sizeof(SubRecord), SubRecordFileOffset(record));
    if (wrote == static_cast<ssize_t>(sizeof(SubRecord))) return 0;
    ErrHere(kErrFileWrite);
    WriteSysLog("WriteFile [%s] err", Env().SubFile.c_str());
    CloseFd(g_subFd);
    return -1;
}

void CloseTopicFiles() {
    CloseFd(g_topicFd);
    CloseFd(g_subFd);
}
