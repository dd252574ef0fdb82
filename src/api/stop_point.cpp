/*
 * Stops the process at the point ZOR_STOP_AT names, read once at the first call.
 */
#include "api/stop_point.h"

#include <csignal>
#include <cstdlib>

void StopPoint(std::string_view name) {
    static const char* const wanted = std::getenv("ZOR_STOP_AT");
    if (wanted != nullptr && name == wanted) std::raise(SIGSTOP);
}
