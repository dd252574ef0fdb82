/*
 * Keeps the open and modified flags: opening starts unmodified, a change marks it, and ConfRelease
 * frees the records before clearing both.
 */
#include "confapi/confapi_state.h"

#include "config/keshuser_schema.h"

namespace {

bool g_open = false;
bool g_modified = false;

}  // namespace

bool ConfIsOpen() { return g_open; }
bool ConfIsModified() { return g_modified; }

void ConfSetOpen() {
    g_open = true;
    g_modified = false;
}

void ConfSetModified() { g_modified = true; }

std::int32_t ConfRelease() {
    FreeConfigRecords();
    g_open = false;
    g_modified = false;
    return 0;
}
