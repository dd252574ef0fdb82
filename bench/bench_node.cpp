/*
 * Times puts and gets made through the node's queues by logged-in applications. Most runs hand
 * RunChildren a function that logs in, waits at the start line and collects its own latencies,
 * which come back merged in one list; the deep queue, the ordered gets and the login cycles run in
 * the calling process. Runs between two nodes return wall-clock times instead, so that the first
 * put on one side can be set against the last get on the other. File runs write their source file
 * first and remove the received ones.
 */
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/zorapi.h"
#include "bench_app.h"
#include "bench_runs.h"

namespace bench {
namespace {

// Puts content under a name of the application's own and gets it back (a
// selection by name, so that applications never take each other's
// messages). A file message's content is its names with a NUL after them.
bool PutGet(App& app, const std::string& queue, const std::string& name, char type, std::vector<char>& content) {
    // The length given for a file message leaves out the closing NUL, though the buffer holds it:
    // "a.dat b.dat" takes 12 bytes and is put with length 11.
    const std::size_t length = type == FILE_MSG ? content.size() - 1 : content.size();
    ZORMSG_INFO put = Attributes(queue, name, type, static_cast<long>(length));
    if (zor_putmsg(&app.id(), &put, content.data(), 120) != 0) {
        std::fprintf(stderr, "zorbench: zor_putmsg failed: error %d\n", app.id().zorerrno);
        return false;
    }
    ZORMSG_INFO get{};
    std::snprintf(get.QueName, sizeof get.QueName, "%s", queue.c_str());
    std::snprintf(get.MsgName, sizeof get.MsgName, "%s", name.c_str());
    char* answer = nullptr;
    // Only a buffer message must come back with the length it was put with; for a file message
    // that comparison is left out.
    if (zor_getmsg(&app.id(), &get, &answer, 120) != 0 || (type == BUF_MSG && get.MsgLen != put.MsgLen)) {
        std::fprintf(stderr, "zorbench: zor_getmsg failed: error %d\n", app.id().zorerrno);
        return false;
    }
    return true;
}

// The variable named by own wins; when it is unset or empty, ZORFILESDIR is used, and when that is
// unset too, the current directory.
std::string FilesDir(const char* own) {
    const char* dir = std::getenv(own);
    if (dir == nullptr || *dir == '\0') dir = std::getenv("ZORFILESDIR");
    return dir != nullptr ? dir : ".";
}

// Writes whole 1 MiB pieces and trims the last one: 2.5 MiB goes out as 1, 1 and 0.5 MiB. The loop
// also stops as soon as the stream fails, and the result is the stream's state.
bool WriteBigFile(const std::string& path, long long bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> piece(std::size_t{1} << 20);
    // The bytes run through values from 0 to 250 and repeat every 251 positions: 0, 131, 11 and so
    // on.
    for (std::size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<char>(k * 131 % 251);
    for (long long left = bytes; left > 0 && out; left -= static_cast<long long>(piece.size()))
        out.write(piece.data(), static_cast<std::streamsize>(std::min<long long>(left, static_cast<long long>(piece.size()))));
    return static_cast<bool>(out);
}

// Wall-clock time, comparable between processes.
std::int64_t WallNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool RunNodeRoundTrips(const std::string& queue, int apps, const RunLength& length, long size, Latencies& all,
                       RunTime* time) {
    return RunChildren(
        apps,
        [&](int index, Latencies& mine, const StartLine& start) {
            App app;
            if (!app.ok()) return false;
            // One name for each application, which PutGet selects by, so the applications share
            // the queue without taking each other's messages.
            const std::string name = "zorbench-" + std::to_string(index);
            std::vector<char> body(static_cast<std::size_t>(size), 'x');
            // Room for the latencies is taken before the start line, to keep that allocation out
            // of the timed part.
            mine.reserve(length.Expected());
            start();
            const auto started = Clock::now();
            for (long n = 0; length.More(n, started); ++n) {
                const auto begin = Clock::now();
                if (!PutGet(app, queue, name, BUF_MSG, body)) return false;
                mine.push_back(NanosSince(begin));
            }
            return true;
        },
        all, time);
}

// depth must be at least 1, as the number of rounds is divided by it. The gets name no message, so
// the queue has to be empty beforehand: anything already in it would be taken and timed in place
// of this run's messages.
bool RunDeepQueue(const std::string& queue, long depth, long size, Latencies& gets) {
    App app;
    if (!app.ok()) return false;
    std::vector<char> body(static_cast<std::size_t>(size), 'x');
    // The getter and the kernel warm up first, on the empty queue, so that
    // the first gets measured pay for the depth alone.
    for (long n = 0; n < kDeepEnds; ++n) {
        ZORMSG_INFO put = Attributes(queue, "zorbench-deep", BUF_MSG, size);
        ZORMSG_INFO get{};
        std::snprintf(get.QueName, sizeof get.QueName, "%s", queue.c_str());
        char* answer = nullptr;
        if (zor_putmsg(&app.id(), &put, body.data(), 120) != 0 || zor_getmsg(&app.id(), &get, &answer, 120) != 0) {
            std::fprintf(stderr, "zorbench: the warm-up failed: error %d\n", app.id().zorerrno);
            return false;
        }
    }
    // A shallow queue is filled and emptied again until there are as many
    // gets as the ends of a deep one give.
    const long rounds = std::max(1L, 2 * kDeepEnds / depth);
    gets.reserve(static_cast<std::size_t>(depth * rounds));
    for (long round = 0; round < rounds; ++round) {
        // The whole depth is put before the first get, and the puts are not timed.
        for (long n = 0; n < depth; ++n) {
            ZORMSG_INFO put = Attributes(queue, "zorbench-deep", BUF_MSG, size);
            if (zor_putmsg(&app.id(), &put, body.data(), 120) != 0) {
                std::fprintf(stderr, "zorbench: zor_putmsg failed after %ld: error %d\n", n, app.id().zorerrno);
                return false;
            }
        }
        for (long n = 0; n < depth; ++n) {
            ZORMSG_INFO get{};
            std::snprintf(get.QueName, sizeof get.QueName, "%s", queue.c_str());
            char* answer = nullptr;
            const auto begin = Clock::now();
            if (zor_getmsg(&app.id(), &get, &answer, 120) != 0) {
                std::fprintf(stderr, "zorbench: zor_getmsg failed after %ld: error %d\n", n, app.id().zorerrno);
                return false;
            }
            gets.push_back(NanosSince(begin));
        }
    }
    return true;
}

// Two applications run side by side: index 0 moves the files, index 1 times a 1024-byte message
// for as long as the moves last. Their latencies return in one list, which is split at the end.
bool RunFileMoves(const std::string& queue, long count, long long bytes, Latencies& moves, Latencies& small) {
    const std::string source = FilesDir("ZORSNDFILESDIR") + "/zorbench-big.dat";
    const std::string received = FilesDir("ZORRCVFILESDIR");
    if (!WriteBigFile(source, bytes)) {
        std::fprintf(stderr, "zorbench: cannot write %s\n", source.c_str());
        return false;
    }
    // The small application runs until the mover raises the flag.
    void* shared = mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return false;
    std::atomic_ref<int> flag(*static_cast<int*>(shared));  // zero-filled
    const bool ok = RunChildren(
        2,
        [&](int index, Latencies& mine, const StartLine&) {
            App app;
            if (!app.ok()) {
                // Raised on a failed login too: if the mover cannot start, the small application
                // would otherwise loop without end.
                flag.store(1);
                return false;
            }
            if (index == 0) {
                bool good = true;
                for (long n = 0; n < count && good; ++n) {
                    // Each move has a target name of its own, so a file is never received over an
                    // earlier one.
                    const std::string target = "zorbench-got-" + std::to_string(n) + ".dat";
                    std::string names = "zorbench-big.dat " + target;
                    // The range runs one past the string's end to take in its NUL, which PutGet
                    // leaves out of the length.
                    std::vector<char> content(names.c_str(), names.c_str() + names.size() + 1);
                    const auto begin = Clock::now();
                    good = PutGet(app, queue, "zorbench-file", FILE_MSG, content);
                    if (good) mine.push_back(NanosSince(begin));
                    // Removed after the time is taken, so that the received copies do not pile up
                    // and their removal is not measured.
                    std::remove((received + "/" + target).c_str());
                }
                // Reached after a failed move as well, since the loop ends on the first one; the
                // small application stops in both cases.
                flag.store(1);
                return good;
            }
            std::vector<char> body(1024, 'x');
            while (flag.load() == 0) {
                const auto begin = Clock::now();
                if (!PutGet(app, queue, "zorbench-small", BUF_MSG, body)) return false;
                mine.push_back(NanosSince(begin));
            }
            return true;
        },
        moves);
    munmap(shared, sizeof(int));
    std::remove(source.c_str());
    // The mover's latencies come first: count of them, the small ones after.
    if (moves.size() > static_cast<std::size_t>(count)) {
        small.assign(moves.begin() + count, moves.end());
        moves.resize(static_cast<std::size_t>(count));
    }
    return ok;
}

// How long a putter waits for room in a full send queue before it gives up.
constexpr auto kFullQueueLimit = std::chrono::seconds(120);

// The putters share the count and each reports when it began its first put; the earliest of these
// becomes firstPutNs, which is set only when the run succeeds.
bool RunPuts(const std::string& queue, int putters, long count, long long size, bool file,
             std::int64_t& firstPutNs) {
    const std::string source = FilesDir("ZORSNDFILESDIR") + "/zorbench-remote.dat";
    if (file && !WriteBigFile(source, size)) {
        std::fprintf(stderr, "zorbench: cannot write %s\n", source.c_str());
        return false;
    }
    // Each putter hands back the wall-clock time of its first put.
    Latencies firsts;
    const bool ok = RunChildren(
        putters,
        [&](int index, Latencies& mine, const StartLine& start) {
            App app;
            if (!app.ok()) return false;
            // The remainder goes to the lowest indexes, one each: 10 messages among 3 putters are
            // 4, 3 and 3.
            const long share = count / putters + (index < count % putters ? 1 : 0);
            std::vector<char> body(static_cast<std::size_t>(file ? 0 : size), 'x');
            start();
            for (long n = 0; n < share; ++n) {
                // A fresh copy for each message, into which either the file names or the sequence
                // number is written.
                std::vector<char> content = body;
                if (file) {
                    // The putter's index and its message number make the target name unique across
                    // putters. RunGets finds the received files by the prefix of this name.
                    const std::string names = "zorbench-remote.dat zorbench-remote-" + std::to_string(index) + "-" +
                                              std::to_string(n) + ".dat";
                    content.assign(names.c_str(), names.c_str() + names.size() + 1);
                } else if (content.size() >= sizeof n) {
                    // The putter's sequence number, for a getter that checks the order.
                    std::memcpy(content.data(), &n, sizeof n);
                }
                const std::size_t length = file ? content.size() - 1 : content.size();
                ZORMSG_INFO put =
                    Attributes(queue, "zorbench-remote", file ? FILE_MSG : BUF_MSG, static_cast<long>(length));
                // Taken before the put is tried, so time spent waiting for room in the queue
                // counts towards the run.
                if (n == 0) mine.push_back(WallNanos());
                // A full send queue is the line's back-pressure: the putter
                // puts again a moment later, as an application would, but
                // not past kFullQueueLimit (nothing empties the queue).
                const auto giveUp = Clock::now() + kFullQueueLimit;
                while (zor_putmsg(&app.id(), &put, content.data(), 120) != 0) {
                    const int error = app.id().zorerrno;
                    // Only these two errors are tried again; any other ends the putter at once.
                    const bool full = error == ZORE_SNDQUNITS || error == ZORE_SNDQDES;
                    if (!full || Clock::now() >= giveUp) {
                        std::fprintf(stderr, "zorbench: zor_putmsg failed: error %d%s\n", error,
                                     full ? " (the send queue stayed full)" : "");
                        return false;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            return true;
        },
        firsts);
    // A putter without a share reports no time: with 2 messages and 3 putters there are two
    // entries. A count of 0 leaves the list empty, and the run fails.
    if (!ok || firsts.empty()) return false;
    firstPutNs = *std::min_element(firsts.begin(), firsts.end());
    return true;
}

// Gets select by queue alone, so any getter may take any putter's message. The shares are worked
// out as in RunPuts, and each getter must receive its full share or the run fails.
bool RunGets(const std::string& queue, int getters, long count, bool file, std::int64_t& lastGetNs) {
    Latencies lasts;
    const bool ok = RunChildren(
        getters,
        [&](int index, Latencies& mine, const StartLine& start) {
            App app;
            if (!app.ok()) return false;
            const long share = count / getters + (index < count % getters ? 1 : 0);
            start();
            // Set before the loop so that a getter with no share still has a time to report, that
            // of its start.
            std::int64_t last = WallNanos();
            for (long n = 0; n < share; ++n) {
                ZORMSG_INFO get{};
                std::snprintf(get.QueName, sizeof get.QueName, "%s", queue.c_str());
                char* answer = nullptr;
                if (zor_getmsg(&app.id(), &get, &answer, 300) != 0) {
                    std::fprintf(stderr, "zorbench: zor_getmsg failed after %ld: error %d\n", n, app.id().zorerrno);
                    return false;
                }
                // Overwritten after each get, so what remains is the time of the getter's final
                // message.
                last = WallNanos();
            }
            mine.push_back(last);
            return true;
        },
        lasts);
    // The clean-up comes before the result is checked, so received files are removed after a
    // failed run too.
    const std::string received = FilesDir("ZORRCVFILESDIR");
    // The received files, named by their putters.
    std::error_code error;
    // Given an error code, a directory that cannot be opened yields an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(received, error))
        if (file && entry.path().filename().string().starts_with("zorbench-remote-"))
            std::filesystem::remove(entry.path(), error);
    if (!ok || lasts.empty()) return false;
    lastGetNs = *std::max_element(lasts.begin(), lasts.end());
    return true;
}

// Expects the messages of a single putter, numbered from 0 as RunPuts writes them, and runs in the
// calling process. lastGetNs is not touched when count is 0.
bool RunOrderedGets(const std::string& queue, long count, std::int64_t& lastGetNs, long& misplaced, long& extra) {
    App app;
    if (!app.ok()) return false;
    misplaced = 0;
    extra = 0;
    ZORMSG_INFO get{};
    char* answer = nullptr;
    for (long n = 0; n < count; ++n) {
        // The call fills in this structure, the length among other things, so it is cleared before
        // each get to select by queue alone.
        get = {};
        std::snprintf(get.QueName, sizeof get.QueName, "%s", queue.c_str());
        if (zor_getmsg(&app.id(), &get, &answer, 300) != 0) {
            std::fprintf(stderr, "zorbench: zor_getmsg failed after %ld: error %d\n", n, app.id().zorerrno);
            return false;
        }
        lastGetNs = WallNanos();
        // Stays at -1, which matches no position, when the answer is missing or too short to hold
        // a number; such a message counts as misplaced.
        long number = -1;
        if (answer != nullptr && get.MsgLen >= static_cast<std::int32_t>(sizeof number))
            std::memcpy(&number, answer, sizeof number);
        // The number is compared with the position, not with the one before it, so one slip counts
        // until the order is regained. If 0, 1, 1, 2 arrive for a count of 4, the last two are
        // misplaced, and message 3 is then left for the extra count.
        if (number != n) ++misplaced;
    }
    // A message sent twice would come after the last: what arrives within
    // a moment more is counted, taken without waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (;;) {
        get = {};
        std::snprintf(get.QueName, sizeof get.QueName, "%s", queue.c_str());
        // Any failure ends the loop; the check after it tells an empty queue, the expected end,
        // from a real error. These gets do not move lastGetNs.
        if (zor_getmsg(&app.id(), &get, &answer, kNoWait) != 0) break;
        ++extra;
    }
    if (app.id().zorerrno != ZORE_NOMSG) {
        std::fprintf(stderr, "zorbench: zor_getmsg failed: error %d\n", app.id().zorerrno);
        return false;
    }
    return true;
}

// One time covers both the login and the logout. Each cycle starts from a zeroed ZOR_ID, and the
// first failure ends the run, leaving the earlier cycles in the list.
bool RunLoginCycles(long count, Latencies& cycles) {
    cycles.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        ZOR_ID id{};
        const auto begin = Clock::now();
        if (zor_login(&id, 0, 0) != 0) {
            std::fprintf(stderr, "zorbench: zor_login failed: error %d\n", id.zorerrno);
            return false;
        }
        if (zor_logout(&id) != 0) {
            std::fprintf(stderr, "zorbench: zor_logout failed: error %d\n", id.zorerrno);
            return false;
        }
        cycles.push_back(NanosSince(begin));
    }
    return true;
}

}  // namespace bench
