// A logged-in application of the node of the environment, for the life of
// the object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "api/zorapi.h"

namespace bench {

class App {
public:
    App() {
        ok_ = zor_login(&id_, 0, 0) == 0;
        if (!ok_) std::fprintf(stderr, "zorbench: zor_login failed: error %d\n", id_.zorerrno);
    }
    ~App() {
        if (ok_) zor_logout(&id_);
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    bool ok() const { return ok_; }
    ZOR_ID& id() { return id_; }

private:
    ZOR_ID id_{};
    bool ok_ = false;
};

// A put's attributes: no expiry, the middle priority.
inline ZORMSG_INFO Attributes(const std::string& queue, const std::string& name, char type, long length) {
    ZORMSG_INFO info{};
    info.MsgType = type;
    std::snprintf(info.QueName, sizeof info.QueName, "%s", queue.c_str());
    std::snprintf(info.MsgName, sizeof info.MsgName, "%s", name.c_str());
    info.PriorNo = 4;
    info.Expiry = -1;
    info.MsgLen = static_cast<std::int32_t>(length);
    return info;
}

// A get's selection: the queue, and a name when not empty.
inline ZORMSG_INFO Selection(const std::string& queue, const std::string& name = {}) {
    ZORMSG_INFO info{};
    std::snprintf(info.QueName, sizeof info.QueName, "%s", queue.c_str());
    std::snprintf(info.MsgName, sizeof info.MsgName, "%s", name.c_str());
    return info;
}

// zor_getmsg's wait that does not wait.
inline constexpr int kNoWait = -100;

}  // namespace bench
