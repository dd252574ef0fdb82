// A logged-in application of the node of the environment, for the life of
// the object.
#pragma once

#include <cstdio>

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

}  // namespace bench
