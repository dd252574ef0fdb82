// Reading a JMS message body that came from outside (a JMS client through
// the client broker, or an application): every field is checked against
// the bytes there are before it is read.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "api/jms_props.h"

struct JmsParsed {
    std::size_t headerSize = 0;       // bytes before the payload
    std::span<const char> payload;    // inside the body
    std::vector<JmsProperty> props;
};

enum class JmsParse { Ok, Short, BadMsgId };

// Short: the body ends before its fields do (also an empty body); BadMsgId:
// the message id text is not 24 characters.
JmsParse ParseJmsBody(std::span<const char> body, JmsParsed* parsed);
