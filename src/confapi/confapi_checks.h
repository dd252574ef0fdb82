// The checks the configuration API runs on a record after converting it into
// its configuration form and before it joins the loaded configuration, and
// the reference checks of the delete calls. They log nothing: 0 accepts, a
// negative value refuses (the calling add or set answers kConfInvalid).
#pragma once

#include <cstdint>
#include <string_view>

#include "config/keshuser_schema.h"

// A dotted quad of four numbers 0..255 as inet_addr reads them: a number
// starting with "0" is octal (but "09" reads as 9), blanks and a sign before
// a number are taken, an empty number is 0.
std::int32_t CheckIpAddr(const char* text);

// The keyword lists, as the reader converts them, without logging; the mask
// or bits are rebuilt from the text.
std::int32_t ConfParseSystemEvent(System& sys);
std::int32_t ConfParseSecurityExitFlag(UpNodeRecord& node);

// Also rebuilds the security bits of a non-empty SecurityExitFlag.
std::int32_t CheckConfUpNode(UpNodeRecord& node);
// Also requires DownPassword to be a node password text.
std::int32_t CheckConfDnNode(const DownNodeRecord& node);
std::int32_t CheckConfRoute(const RouteRecord& route);
std::int32_t CheckConfSndQ(const SendQueueRecord& queue);
std::int32_t CheckConfRcvQ(const RecvQueueRecord& queue);
std::int32_t CheckConfPrg(const ProgramRecord& program);

// 'C' Client, 'K' Trig, 'P' Period or 'T' Time.
bool IsProgramFlag(char flag);
// A program with that number whose ProgramFlag is 'K' (Trig) exists.
bool IsTrigProgram(std::int32_t programNo);

// Node passwords are stored only as NodePasswordHash texts (13 characters of
// "./0-9A-Za-z"), or empty for none: the API never holds a password in clear.
bool IsNodePasswordText(std::string_view text);

// 0 when every field of the record, as the text file writes it, reads back
// as it is: a value in its value list, and a text with no line break, no
// "#", no blank at either end, on a line the reader takes whole.
std::int32_t CheckFileForm(KeshUserRecordType type, const void* record);

// Reference checks of the delete calls: a send queue's QueDestNode or a
// route's RouteNodeName names the node; a send queue's QueDestNode is the
// route's DestName (the same text, not a pattern match).
bool NodeIsReferenced(std::string_view name);
bool RouteIsReferenced(std::string_view destName);
