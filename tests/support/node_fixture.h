// A node for tests of the node access layer: a directory tree with the
// node's environment variables and a private object namespace, the node's
// shared objects made from a small set of header words, and forked child
// processes that attach to them.
//
// The test process itself never attaches or creates: the objects are held
// by a creator child, and every other child starts from the test process's
// clean state, as a freshly started node program would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "node/bqs.h"
#include "node/layout.h"

namespace nodefix {

// What a test node holds. The header words that the start command derives
// from a configuration are given directly; lengths are filled in.
struct NodeShape {
    KrnlShmHead krnl{};
    ApiShmHead api{};
    MsgShmHead msg{};
    System sys{};
    BqsInsCounts bqs{};
    std::int32_t queLimit = 0;        // messages and units of each queue, 0 none
    bool createSem = true;            // SEM 'R'

    // ProcessNum 2, ZcliProcNum 2, one up node, one program type, one send
    // and two receive queues, trace on (level 4, full mask), 20 records a queue.
    static NodeShape Small();
};

// The objects as the creator mapped them.
struct NodeObjects {
    void* krnl = nullptr;
    void* api = nullptr;
    void* msg = nullptr;
    int sem = -1;
};

// Creates every object of the node in the calling process as the start
// command does (stand-in for its creation step); 0, or -1 with the step
// printed on stderr.
int CreateNodeObjects(const NodeShape& shape, NodeObjects* out);
// Closes what CreateNodeObjects made; the last holder's close removes them.
void DeleteNodeObjects(NodeObjects* objects);

// The node's directory tree, its environment and its object namespace, for
// the life of one test.
class NodeDir {
public:
    NodeDir();
    // Also removes what the namespace still holds: objects of children that
    // were killed.
    ~NodeDir();
    NodeDir(const NodeDir&) = delete;
    NodeDir& operator=(const NodeDir&) = delete;

    const std::string& root() const { return root_; }
    std::string SysLogText() const;                       // Pelmorix.sys
    std::string DbgLogText(const std::string& file) const;  // a trace in the log directory

private:
    std::string root_;
};

// A creator child that makes the node's objects and holds them until the
// holder is stopped or destroyed. prepare runs in the creator after the
// objects exist (to damage a header, say).
class NodeHolder {
public:
    explicit NodeHolder(const NodeShape& shape,
                        std::function<void(NodeObjects&)> prepare = {});
    ~NodeHolder() { Stop(); }
    NodeHolder(const NodeHolder&) = delete;
    NodeHolder& operator=(const NodeHolder&) = delete;

    bool ok() const { return ok_; }
    // Releases the objects: the creator closes its handles and ends.
    void Stop();

private:
    pid_t pid_ = -1;
    int stopFd_ = -1;
    bool ok_ = false;
};

// Forks a child that runs body and ends with 0, or 1 when body recorded a
// gtest failure (reported on the child's output).
pid_t StartChild(const std::function<void()>& body);
// The child's exit code, 128 + signal when a signal ended it, or -1 when it
// had not ended within limit and was killed.
int WaitChild(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60));
inline int RunChild(const std::function<void()>& body) { return WaitChild(StartChild(body)); }

// A one-way signal between processes: the child waits until the parent (or
// another child) posts.
class Gate {
public:
    Gate();
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    void Post();
    bool Wait(std::chrono::seconds limit = std::chrono::seconds(30));

private:
    int fds_[2] = {-1, -1};
};

}  // namespace nodefix
