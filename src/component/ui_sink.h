// Message boxes. There is no screen to show them on: the process's one
// sink records every box (for hosts and tests) and prints it on stderr.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace component {

struct ShownBox {
    std::string caption;
    std::string text;
};

class UiSink {
public:
    static UiSink& Instance();
    // Shows a modal box: recorded, printed, and answered as its OK button.
    void MessageBox(std::string_view text, std::string_view caption);
    std::vector<ShownBox> Shown() const;
    void Clear();

private:
    mutable std::mutex lock_;
    std::vector<ShownBox> shown_;
};

}  // namespace component
