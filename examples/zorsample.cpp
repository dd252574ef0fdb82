// zorsample: a small application of a node, written as an example of the
// client API (zorapi.h). It puts messages into a local receive queue, gets
// them back, or both, and checks every byte it gets.
//
//   zorsample [-q <queue>] [-n <count>] [-s <size>] [-w <seconds>] put|get|both
//
// The node is the one the environment names (ZORHOMEDIR, ZORCONFDIR, ...),
// and it must be running (`zor`). The program exits 0 when every call
// succeeded and every message came back intact, 1 otherwise.
#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zorapi.h"

namespace {

struct Options {
    std::string queue = "LOCALQ";
    long count = 1;
    long size = 64;
    long waitSeconds = 5;   // how long a get waits for a message
    bool put = false, get = false;
};

void Usage(std::FILE* out, const char* program) {
    std::fprintf(out,
                 "Usage: %s [-q <queue>] [-n <count>] [-s <size>] [-w <seconds>] put|get|both\n"
                 "  -q  receive queue of the node (default LOCALQ)\n"
                 "  -n  number of messages (default 1)\n"
                 "  -s  bytes of each message (default 64)\n"
                 "  -w  seconds a get waits for a message (default 5)\n"
                 "  -h, --help  print this text\n",
                 program);
}

bool AsksForHelp(int argc, char** argv) {
    if (argc < 2) return false;
    const std::string_view first = argv[1];
    return first == "--help" || first == "-h";
}

bool ParseNumber(const char* text, long min, long max, long& out) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < min || value > max) return false;
    out = value;
    return true;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (flag == "-q") {
            // A queue name is at most 40 characters (ZORMSG_INFO::QueName).
            if (std::strlen(value) == 0 || std::strlen(value) >= sizeof(ZORMSG_INFO::QueName)) return false;
            o.queue = value;
        } else if (flag == "-n") {
            if (!ParseNumber(value, 1, 1000000, o.count)) return false;
        } else if (flag == "-s") {
            if (!ParseNumber(value, 0, 64L * 1024 * 1024, o.size)) return false;
        } else if (flag == "-w") {
            if (!ParseNumber(value, 0, 3600, o.waitSeconds)) return false;
        } else {
            return false;
        }
    }
    if (i + 1 != argc) return false;
    const std::string_view mode = argv[i];
    o.put = mode == "put" || mode == "both";
    o.get = mode == "get" || mode == "both";
    return o.put || o.get;
}

// Message n carries the name "zorsample-<n>" (a message name ends at its first blank) and a body that
// depends on n, so a get can check every byte without knowing the put.
std::string MessageName(long n) { return "zorsample-" + std::to_string(n); }

std::vector<char> MessageBody(long n, long size) {
    std::vector<char> body(static_cast<std::size_t>(size));
    for (std::size_t k = 0; k < body.size(); ++k) body[k] = static_cast<char>('a' + (n + k) % 26);
    return body;
}

// The API's error texts are GBK bytes; the terminal takes the encoding of
// the locale. Empty when the text cannot be converted.
std::string FromGbk(const char* gbk) {
    const iconv_t cd = iconv_open(nl_langinfo(CODESET), "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out(4 * std::strlen(gbk) + 4, '\0');
    char* in = const_cast<char*>(gbk);
    std::size_t inLeft = std::strlen(gbk);
    char* to = out.data();
    std::size_t toLeft = out.size();
    const bool converted = iconv(cd, &in, &inLeft, &to, &toLeft) != static_cast<std::size_t>(-1) &&
                           iconv(cd, nullptr, nullptr, &to, &toLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!converted) return {};
    out.resize(out.size() - toLeft);
    return out;
}

// Prints the API's text for the login's last error.
void Fail(ZOR_ID& id, const char* call) {
    char text[64] = {};
    zor_getErr(&id, text);
    const std::string shown = FromGbk(text);
    std::fprintf(stderr, "zorsample: %s failed: error %d%s%s\n", call, id.zorerrno, shown.empty() ? "" : ", ",
                 shown.c_str());
}

bool PutOne(ZOR_ID& id, const Options& o, long n) {
    std::vector<char> body = MessageBody(n, o.size);

    // The attributes of a message: a buffer message to the queue, default
    // priority, no expiry. Fields left zero take their defaults.
    ZORMSG_INFO info{};
    info.MsgType = BUF_MSG;
    std::snprintf(info.QueName, sizeof info.QueName, "%s", o.queue.c_str());
    std::snprintf(info.MsgName, sizeof info.MsgName, "%s", MessageName(n).c_str());
    info.PriorNo = 4;
    info.Expiry = -1;
    info.MsgLen = static_cast<std::int32_t>(body.size());

    // Any timeout but M_NOWAIT waits for the kernel to confirm the store.
    if (zor_putmsg(&id, &info, body.data(), 120) != 0) {
        Fail(id, "zor_putmsg");
        return false;
    }
    return true;
}

bool GetOne(ZOR_ID& id, const Options& o) {
    // A zeroed record with only the queue name selects any message of the
    // queue; the API fills it with the message's attributes.
    ZORMSG_INFO info{};
    std::snprintf(info.QueName, sizeof info.QueName, "%s", o.queue.c_str());
    char* content = nullptr;   // owned by the login, valid until the next get
    if (zor_getmsg(&id, &info, &content, static_cast<int>(o.waitSeconds)) != 0) {
        Fail(id, "zor_getmsg");
        return false;
    }

    long n = -1;
    if (std::sscanf(info.MsgName, "zorsample-%ld", &n) != 1) {
        std::fprintf(stderr, "zorsample: got a message not put by zorsample: \"%.48s\"\n", info.MsgName);
        return false;
    }
    const std::vector<char> expected = MessageBody(n, info.MsgLen);
    if (info.MsgLen < 0 || (info.MsgLen > 0 && std::memcmp(content, expected.data(), expected.size()) != 0)) {
        std::fprintf(stderr, "zorsample: message %ld came back altered\n", n);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (AsksForHelp(argc, argv)) {
        Usage(stdout, argv[0]);
        return 0;
    }
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        Usage(stderr, argv[0]);
        return 2;
    }

    // Log in as a process-level login of program type 0 (any type is
    // accepted when the node configures no programs). The login attaches
    // the process to the node first.
    ZOR_ID id{};
    if (zor_conn(&id) != 0) {
        Fail(id, "zor_conn (is the node running and its environment set?)");
        return 1;
    }
    if (zor_login(&id, 0, 0) != 0) {
        Fail(id, "zor_login");
        zor_disconn(&id);
        return 1;
    }

    bool ok = true;
    long put = 0, got = 0;
    for (long n = 0; ok && o.put && n < o.count; ++n)
        if ((ok = PutOne(id, o, n))) ++put;
    for (long n = 0; ok && o.get && n < o.count; ++n)
        if ((ok = GetOne(id, o))) ++got;

    if (o.put) std::printf("put %ld of %ld message(s) of %ld bytes into %s\n", put, o.count, o.size, o.queue.c_str());
    if (o.get && ok)
        std::printf("got %ld message(s) from %s, every byte as it was put\n", got, o.queue.c_str());
    else if (o.get)
        std::printf("got %ld of %ld message(s) from %s before a failure\n", got, o.count, o.queue.c_str());

    // The last logout detaches the process; zor_disconn then has nothing
    // left to do but is the documented end of a session.
    if (zor_logout(&id) != 0) {
        Fail(id, "zor_logout");
        ok = false;
    }
    zor_disconn(&id);
    return ok ? 0 : 1;
}
