// The message files a thin client's session keeps until its transaction
// ends: files it put (the broker's copies, the node's once committed) and
// files it received (deleted at commit).
#pragma once

#include <string>
#include <vector>

namespace clibroker {

inline constexpr int kKeptPut = 1;
inline constexpr int kKeptReceived = 2;
inline constexpr int kKeptAll = 3;  // an argument only

class KeptFiles {
public:
    void Add(std::string path, int kind);
    // Deletes the files of kind and forgets them; a failed delete is logged.
    void Delete(int kind);
    // Forgets the files of kind (kKeptAll: every file) without deleting them.
    void Forget(int kind);
    bool Empty() const { return files_.empty(); }

private:
    struct Kept {
        std::string path;
        int kind = 0;
    };
    std::vector<Kept> files_;
};

}  // namespace clibroker
