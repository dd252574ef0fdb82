// Field-by-field conversions between the API records and the configuration
// records. Into a configuration record only the fields the API record
// carries are written (false, with the record part written, when a caller's
// text has no NUL in its field or does not fit the configuration field);
// out of one, every field of the API record is filled.
#pragma once

#include "confapi/confapi_records.h"

bool ConvertIn(System& to, const ConfSys& from);
void ConvertOut(ConfSys& to, const System& from);
bool ConvertIn(System& to, const ConfSelfNode& from);
void ConvertOut(ConfSelfNode& to, const System& from);
bool ConvertIn(UpNodeRecord& to, const ConfUpNode& from);
void ConvertOut(ConfUpNode& to, const UpNodeRecord& from);
bool ConvertIn(DownNodeRecord& to, const ConfDnNode& from);
void ConvertOut(ConfDnNode& to, const DownNodeRecord& from);
bool ConvertIn(RouteRecord& to, const ConfRoute& from);
void ConvertOut(ConfRoute& to, const RouteRecord& from);
// A QueRcvName longer than the API field holds comes out cut to 21
// characters, and stays whole when that same cut text goes back in.
bool ConvertIn(SendQueueRecord& to, const ConfSndQ& from);
void ConvertOut(ConfSndQ& to, const SendQueueRecord& from);
bool ConvertIn(RecvQueueRecord& to, const ConfRcvQ& from);
void ConvertOut(ConfRcvQ& to, const RecvQueueRecord& from);
bool ConvertIn(ProgramRecord& to, const ConfPrg& from);
void ConvertOut(ConfPrg& to, const ProgramRecord& from);
bool ConvertIn(ClusterQueueRecord& to, const ConfCluster& from);
void ConvertOut(ConfCluster& to, const ClusterQueueRecord& from);
bool ConvertIn(PubQueueRecord& to, const ConfPubSubQ& from);
void ConvertOut(ConfPubSubQ& to, const PubQueueRecord& from);
bool ConvertIn(SubQueueRecord& to, const ConfPubSubQ& from);
void ConvertOut(ConfPubSubQ& to, const SubQueueRecord& from);
bool ConvertIn(TopicRecord& to, const ConfTopic& from);
