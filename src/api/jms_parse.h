// Reading a JMS message body that came from outside (a JMS client through
// the client broker, or an application): every field is checked against
// the bytes there are before it is read.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "api/jms_codec.h"
#include "api/jms_props.h"

struct JmsParsed {
    std::size_t headerSize = 0;       // bytes before the payload
    std::span<const char> payload;    // inside the body
    std::vector<JmsProperty> props;
};

enum class JmsParse { Ok, Short, BadMsgId };

// The header fields before the message id: the JMS type, node and
// destination, then destination type, delivery mode, expiration and
// priority.
void SkipToJmsMsgId(JmsReader& in);
// The fields from the message id's end to the properties: the property
// count.
std::int32_t SkipToJmsProperties(JmsReader& in);

// Short: the body ends before its fields do (also an empty body); BadMsgId:
// the message id text is not 24 characters.
JmsParse ParseJmsBody(std::span<const char> body, JmsParsed* parsed);
