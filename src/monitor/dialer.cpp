/*
 * Runs an external dialer program once per operation and turns its exit code and output into the
 * monitor's dial codes. The operations go through CallDialer, which builds the command, waits for
 * the process and returns a DialerAnswer. Connections are not remembered between calls: an
 * operation given an entry name first lists the active connections to find the handle, then asks
 * for its state or hangs it up. Starting a dial only sets it going, so callers have to poll
 * dialstatus for the outcome.
 */
#include "monitor/dialer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "node/log.h"
#include "platform/process.h"
#include "platform/process_io.h"

namespace {

constexpr const char* kDefaultDialer = "zordialer";
// A connection that is still connected after this many hang-ups is left.
constexpr int kHangupTries = 5;

// Error texts written as they stand (GBK).
constexpr const char* kTextNoMemory = "\xC4\xDA\xB4\xE6\xCC\xAB\xC9\xD9";                       // memory too small
constexpr const char* kTextBufferTooSmall = "\xBB\xBA\xB3\xE5\xC7\xF8\xCC\xAB\xC9\xD9";         // buffer too small
constexpr const char* kTextPasswordExpired = "\xC3\xDC\xC2\xEB\xB9\xFD\xC6\xDA";                // password expired
constexpr const char* kTextConnectionCut = "\xC1\xAC\xBD\xD3\xD2\xD1\xB6\xCF\xBF\xAA";         // connection cut
constexpr const char* kTextStateUnknown = "\xD7\xB4\xCC\xAC\xCE\xDE\xB7\xA8\xC5\xD0\xB6\xA8";  // state cannot be determined
constexpr const char* kTextInvalidParameter = "\xCE\xDE\xD0\xA7\xB2\xCE\xCA\xFD";               // invalid parameter
constexpr const char* kTextInvalidHandle = "\xCE\xDE\xD0\xA7\xB5\xC4handle";                   // invalid handle

// out is filled on success and failure alike; text is set only when error is not 0.
struct DialerAnswer {
    int error = 0;     // 0, the dialer's exit code, or kDialErrNoDialer
    std::string out;
    std::string text;  // the error text
};

// args must hold at least the verb, since front() is read unconditionally.
DialerAnswer CallDialer(std::vector<std::string> args, std::string_view input = {}) {
    std::vector<std::string> argv = DialerCommand();
    // Copied before the next statement moves the strings out of args; the error texts still need
    // it.
    const std::string verb = args.front();
    argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    const platform::ProcessOutput run = platform::RunProcessWithInput(argv, input, kDialerCallLimit);
    DialerAnswer answer;
    answer.out = run.out;
    if (run.exitCode == 0) return answer;
    // Tested before the negative exit code, so a call stopped at the limit is reported as late and
    // not as impossible to run.
    if (run.timedOut) {
        answer.error = kDialErrNoDialer;
        answer.text = "dialer " + argv.front() + " " + verb + ": no answer in time";
    } else if (run.exitCode < 0) {
        answer.error = kDialErrNoDialer;
        answer.text = "dialer " + argv.front() + " cannot be run: " + std::strerror(errno);
    } else {
        answer.error = run.exitCode;
        answer.text = FirstLine(run.err);
        // A dialer that fails silently still gets a text: exit code 5 from hangup gives "dialer
        // hangup failed, code 5".
        if (answer.text.empty()) answer.text = "dialer " + verb + " failed, code " + std::to_string(run.exitCode);
    }
    return answer;
}

void LogText(const char* text) {
    ErrHere(1);
    // The text may come from the dialer, so it is passed as an argument; a percent sign in it must
    // not act as a format.
    WriteSysLog("%s", text);
}

// The enumeration's errors: 8 and 603 by their own texts, any other by the
// dialer's.
void LogEnumError(const DialerAnswer& answer) {
    if (answer.error == kDialErrNoMemory) LogText(kTextNoMemory);
    else if (answer.error == kDialErrBufferTooSmall) LogText(kTextBufferTooSmall);
    else LogText(answer.text.c_str());
}

}  // namespace

std::vector<std::string> DialerCommand() {
    const char* configured = std::getenv("ZORDIALER");
    std::vector<std::string> argv =
        platform::SplitCommandLine(configured != nullptr && configured[0] != '\0' ? configured : kDefaultDialer);
    // ZORDIALER can be set and still split into no words. Callers use argv.front(), so the vector
    // must never be empty.
    if (argv.empty()) argv.emplace_back(kDefaultDialer);
    return argv;
}

int DialStart(std::string_view entry, std::string_view user, std::string_view password, std::string* errorText) {
    // The password goes through standard input because a process's arguments can be read by other
    // processes.
    const std::string input = std::string(password) + "\n";
    DialerAnswer answer = CallDialer({"dial", std::string(entry), std::string(user)}, input);
    if (!password.empty())
        for (size_t at = answer.text.find(password); at != std::string::npos; at = answer.text.find(password, at))
            answer.text.replace(at, password.size(), "***");
    // The text is handed back and not logged here; writing it to the log is left to the caller.
    if (errorText != nullptr) *errorText = answer.text;
    return answer.error;
}

// Success with an empty handle means that entry has no connection, so callers must check both the
// result and the handle. The handle is also empty after any error.
int dialfindconn(std::string_view entry, DialHandle* handle) {
    handle->clear();
    DialerAnswer answer = CallDialer({"list"});
    if (answer.error == 0) answer.error = FindDialHandle(answer.out, entry, handle);
    if (answer.error != 0) LogEnumError(answer);
    return answer.error;
}

int dialconnstate(const DialHandle& handle) {
    if (handle.empty()) {
        LogText(kTextInvalidParameter);
        return kDialErrNullHandle;
    }
    const DialerAnswer answer = CallDialer({"status", handle});
    if (answer.error != 0) {
        if (answer.error == kDialErrNoMemory || answer.error == kDialErrBufferTooSmall) LogText("rasgetconnectstatus");
        else LogText(answer.text.c_str());
        // A failed status call looks the same to callers as a connection that has ended; only the
        // log tells them apart.
        return kDialEnded;
    }
    // The states that break out have logged their reason and share the result kDialEnded.
    switch (DialStateOf(answer.out)) {
    case DialState::kConnected: return kDialConnected;
    case DialState::kConnecting: return kDialConnecting;
    case DialState::kPasswordExpired: LogText(kTextPasswordExpired); break;
    case DialState::kDisconnected: LogText(kTextConnectionCut); break;
    case DialState::kUnknown: LogText(kTextStateUnknown); break;
    }
    return kDialEnded;
}

int dialstatus(std::string_view entry) {
    DialHandle handle;
    if (dialfindconn(entry, &handle) != 0) {
        LogText("connectstatu fail");
        return kDialErrEnumFailed;
    }
    // An absent connection is an ordinary answer here; passing the empty handle on would log an
    // invalid parameter and return 2000.
    return handle.empty() ? kDialEnded : dialconnstate(handle);
}

int dialhangupconn(const DialHandle& handle) {
    const DialerAnswer answer = CallDialer({"hangup", handle});
    if (answer.error != 0) LogText(answer.error == kDialErrInvalidHandle ? kTextInvalidHandle : answer.text.c_str());
    return answer.error;
}

int dialhangup(std::string_view entry) {
    // The entry is listed afresh on each try, because it may have several connections and a
    // listing yields only the last one.
    for (int tries = 0; tries < kHangupTries; ++tries) {
        DialHandle handle;
        if (dialfindconn(entry, &handle) != 0) {
            LogText("dialhangup fail");
            return kDialErrEnumFailed;
        }
        // A connection still being dialled also stops the loop with 0; ending one of those takes
        // DialDrop.
        if (handle.empty() || dialconnstate(handle) != kDialConnected) return 0;
        // The result is not needed: the next listing shows whether the connection is still there.
        dialhangupconn(handle);
    }
    return 0;
}

int DialDrop(std::string_view entry) {
    DialHandle handle;
    if (const int error = dialfindconn(entry, &handle); error != 0) return error;
    return handle.empty() ? 0 : dialhangupconn(handle);
}
