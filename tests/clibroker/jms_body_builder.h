// A JMS message body as a JMS client writes it, for tests.
#pragma once

#include <string>
#include <vector>

#include "api/jms_codec.h"

namespace jmstest {

// Builds the bytes of a JMS body for tests that feed or compare one. A test changes what it needs
// in a Body, gives each Property a value made by Bool, Int or Str, and Encode writes all fields in
// a fixed order through one JmsWriter. A property's type letter and value bytes are written as
// given, so they must agree unless a test wants them not to.
struct Property {
    std::string name;
    char type;
    std::vector<char> value;  // the value's bytes as written
};

inline std::vector<char> Bool(bool v) { return {static_cast<char>(v ? 1 : 0)}; }
inline std::vector<char> Int(std::int32_t v) {
    JmsWriter w;
    w.I32(v);
    return w.bytes();
}
inline std::vector<char> Str(const std::string& v) {
    JmsWriter w;
    w.JavaString(v, v.size());
    return w.bytes();
}

struct Body {
    std::string destination = "JQ";
    std::int32_t destinationType = 0;
    std::int32_t deliveryMode = 2;
    std::int64_t expiration = 0;
    std::int32_t priority = 4;
    std::string correlationId;
    std::string messageId = "ID:000000000000000000000";  // 24 characters
    std::vector<Property> props;
    std::string payload;
};

inline std::vector<char> Encode(const Body& b) {
    JmsWriter w;
    w.U8(1);
    w.JavaString("NODE", 20);
    w.JavaString(b.destination, 280);
    w.I32(b.destinationType);
    w.I32(b.deliveryMode);
    w.I64(b.expiration);
    w.I32(b.priority);
    // The id's own length is its field width, so a test can produce a field of the wrong size.
    w.JavaString(b.messageId, b.messageId.size());
    w.I64(1234);
    w.JavaString(b.correlationId, 34);
    w.JavaString("", 20);
    w.JavaString("", 280);
    w.I32(0);
    w.JavaString("maker", 64);
    w.U8(0);
    w.I32(static_cast<std::int32_t>(b.props.size()));
    for (const Property& p : b.props) {
        w.JavaString(p.name, p.name.size());
        w.U8(static_cast<std::uint8_t>(p.type));
        w.Bytes(p.value);
    }
    w.I32(static_cast<std::int32_t>(b.payload.size()));
    w.Bytes(b.payload);
    return w.bytes();
}

}  // namespace jmstest
