// Golden bytes for the codec tests, written as hexadecimal text, and the
// message records whose wire form the tests spell out byte by byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "node/api_records.h"

namespace codectest {

using Bytes = std::vector<std::uint8_t>;

// "53 00 0a": blanks between bytes are optional.
inline Bytes Hex(std::string_view text) {
    Bytes bytes;
    std::string digits;
    for (const char c : text)
        if (c != ' ' && c != '\n') digits.push_back(c);
    for (std::size_t k = 0; k + 1 < digits.size(); k += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(k, 2), nullptr, 16)));
    return bytes;
}

inline Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A length text: the digits right-aligned in 32 characters, then a NUL.
inline Bytes LengthText(const char* digits) {
    return Text(std::string(32 - std::strlen(digits), ' ') + digits) + Hex("00");
}

// A record with every converted field and a few plain ones set.
inline ZORMSG_INFO SampleMsgInfo() {
    ZORMSG_INFO info{};
    std::strcpy(info.VersionId, "630");
    info.MsgType = BUF_MSG;
    std::strcpy(info.QueName, "Q1");
    info.Expiry = 0x01020304;
    info.MsgLen = 0x0A0B0C0D;
    info.ReportType = 0x11121314;
    info.CorrMsgId = {0x21222324, 0x2526, 0x2728};
    info.OrgMsgLen = 0x31323334;
    info.MsgId = {0x41424344, 0x4546, 0x4748};
    info.FuncFlag = 0x51525354;
    return info;
}

// Its 308 wire bytes, placed by offset: converted fields big-endian,
// FuncFlag and the texts as in memory.
inline Bytes SampleMsgInfoWire() {
    Bytes wire(308, 0);
    auto put = [&](std::size_t at, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), wire.begin() + at); };
    put(0, Text("630"));
    put(123, Text("Q1"));
    put(164, Hex("01020304"));
    put(168, Hex("0A0B0C0D"));
    put(172, Hex("11121314"));
    put(220, Hex("21222324 2526 2728"));
    put(232, Hex("31323334"));
    put(292, Hex("41424344 4546 4748"));
    put(304, Hex("54535251"));
    return wire;
}

inline ZOREVENT_INFO SampleEvent() {
    ZOREVENT_INFO event{};
    event.style = 0x00000102;
    event.evTime = 0x61626364;
    std::strcpy(event.evFlag, "F");
    std::strcpy(event.reason, "why");
    return event;
}

inline Bytes SampleEventWire() {
    Bytes wire(144, 0);
    auto put = [&](std::size_t at, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), wire.begin() + at); };
    put(0, Hex("00000102 61626364"));
    put(8, Text("F"));
    put(16, Text("why"));
    return wire;
}

inline ZORPS_INFO SamplePs() {
    ZORPS_INFO ps{};
    std::strcpy(ps.TopicName, "a/b");
    ps.persistFlag = 1;
    ps.QueryTime = 0x01020304;
    return ps;
}

// As in memory: QueryTime little-endian.
inline Bytes SamplePsWire() {
    Bytes wire(268, 0);
    auto put = [&](std::size_t at, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), wire.begin() + at); };
    put(0, Text("a/b"));
    put(257, Hex("01"));
    put(260, Hex("04030201"));
    return wire;
}

}  // namespace codectest
