// The control's properties: plain members, with the start values the
// constructor gives and the selectors' not-set values.
#pragma once

#include <cstdint>
#include <string>

namespace zorocx {

inline constexpr int16_t kNotSet = -1;
inline constexpr int32_t kTimeNotSet = -100;

struct ZorProperties {
    int16_t MsgType = 0;  // BUFMSG
    std::string MsgName;
    std::string UsrContext;
    int16_t RemoveFileFlag = kNotSet;
    int16_t CompressFlag = kNotSet;
    int16_t CryptFlag = kNotSet;
    int16_t PriorNo = kNotSet;
    int32_t Expiry = 1000;
    int32_t MsgLen = 0;
    int32_t ReportType = kNotSet;
    std::string ReportQName;
    std::string SrcNode;
    std::string MsgContent;
    int16_t CliType = 100;
    int16_t Id = kNotSet;
    int16_t RgsLoc = kNotSet;
    std::string QueName;
    int16_t LogFlag = 0;
    int32_t Time = kTimeNotSet;
    int16_t getTimeOut = 30;
    std::string TopicName;
    int16_t PersistFlag = 0;
    int32_t CTime = kTimeNotSet;
    int16_t CId = kNotSet;
    int16_t CRgsLoc = kNotSet;
    std::string strError;
    std::string EvQName;
    int32_t EvStyle = kNotSet;
    int32_t EvTime = 0;
    std::string EvReason;
    std::string EvFlag;
    std::string LocalNode;
    std::string DestNode;
    bool DelEvent = false;
    int16_t flag = 0;
    int16_t errNo = 0;  // the property "errno" (a macro name in C++)
    int16_t stat = -1;  // StatAll
};

// zorClear: the selectors back to their not-set values.
void ClearSelectors(ZorProperties& p);

}  // namespace zorocx
