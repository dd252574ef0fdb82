// The client broker's stand-in (built as "zorclibroker" in the tests' own
// bin directory): records how it was called and ends.
#include <fstream>

#include "node/env.h"

int main(int argc, char** argv) {
    if (CheckEnv() != 0) return 2;
    std::ofstream out(JoinPath(Env().LogDir, "zorclibroker.standin"), std::ios::app);
    for (int i = 1; i < argc; ++i) out << argv[i] << (i + 1 < argc ? " " : "");
    out << '\n';
    return 0;
}
