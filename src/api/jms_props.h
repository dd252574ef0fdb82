// The JMS property table of a login: the properties of the body that
// zor_jmstobuf parsed last, kept in a block the login's jmsproperty handle
// names until the next zor_jmstobuf or the logout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/zorapi.h"

struct JmsProperty {
    std::string name;
    char type = 0;              // 'B' 'b' 's' 'I' 'l' 'f' 'd' 'S'; another letter keeps no value
    std::int64_t integer = 0;   // B b s I, and l reduced to its low 32 bits
    double real = 0;            // f d
    std::string text;           // S
};

// Replaces the login's table; 0, or -1 with error 15.
int KeepJmsProps(ZOR_ID* id, const std::vector<JmsProperty>& props);
// Drops the login's table.
void DropJmsProps(ZOR_ID* id);
