/*
 * Copies records between the layout API callers see and the layout of the loaded configuration.
 * Each pair shares one template for its plain values, used in both directions, while texts go
 * through helpers that check them on the way in and cut them to fit on the way out. Inward
 * conversions write over an existing record and leave its other fields alone, so they suit both a
 * zeroed new record and a copy of a loaded one. Outward conversions clear the target first and
 * then fill it, an order that must stay, as clearing later would wipe the copied values. Nothing
 * here judges whether values make sense; that is left to the record checks.
 */
#include "confapi/confapi_convert.h"

#include <cstring>

#include "confapi/confapi_text.h"

namespace {

// Zeroes the whole record by bytes, so the Pad fields, which no conversion names, and any padding
// between members come out as 0 instead of as the caller's old memory. R must be trivially
// copyable for this to be valid.
template <class R>
void Clear(R& record) {
    std::memset(&record, 0, sizeof record);
}

// The System words that ConfSys carries, one list for both directions.
template <class A, class B>
void SysWords(A& a, B& b) {
    // The first argument receives and the second supplies. B is deduced as a const type from a
    // const source, which lets the same list compile in both directions. A new word that both
    // records carry has to be added here: without it, ConvertOut would report 0 and ConvertIn
    // would silently keep the old value.
    a.ProgramNum = b.ProgramNum;
    a.ProcessNum = b.ProcessNum;
    a.ZcliProcNum = b.ZcliProcNum;
    a.SendQueNum = b.SendQueNum;
    a.RecvQueNum = b.RecvQueNum;
    a.RouteNum = b.RouteNum;
    a.UpNodeNum = b.UpNodeNum;
    a.DnNodeNum = b.DnNodeNum;
    a.NetNodeNum = b.NetNodeNum;
    a.NetSndQueNum = b.NetSndQueNum;
    a.RcvHistoryMsgNum = b.RcvHistoryMsgNum;
    a.MaxClusMsgNum = b.MaxClusMsgNum;
    a.MaxClusNodeNum = b.MaxClusNodeNum;
    a.ClusMsgTimeout = b.ClusMsgTimeout;
    a.QINNum = b.QINNum;
    a.QOUTNum = b.QOUTNum;
    a.QAUXNum = b.QAUXNum;
    a.SendBufferNum = b.SendBufferNum;
    a.RecvBufferNum = b.RecvBufferNum;
    a.LogLevel = b.LogLevel;
    a.DebugMode = b.DebugMode;
    a.DebugLevel = b.DebugLevel;
    a.LogSize = b.LogSize;
    a.MinDiskSize = b.MinDiskSize;
    a.MaxPktSize = b.MaxPktSize;
    a.GateWay = b.GateWay;
    a.TimeV = b.TimeV;
    a.QueSendNum = b.QueSendNum;
    a.EventContentSize = b.EventContentSize;
    a.ListenPort = b.ListenPort;
    a.SuperviseFlag = b.SuperviseFlag;
    a.ClientFlag = b.ClientFlag;
    a.PubSubFlag = b.PubSubFlag;
    a.RollbackNum = b.RollbackNum;
    a.LargeMsgSize = b.LargeMsgSize;
    a.DupFileRenameFlag = b.DupFileRenameFlag;
}

// SecExitDefine is not in the list because the API record does not carry it: CheckConfUpNode
// derives it from the SecurityExitFlag text after the conversion.
template <class A, class B>
void UpNodeWords(A& a, B& b) {
    a.ConnPort = b.ConnPort;
    a.LineType = b.LineType;
    a.DeadTime = b.DeadTime;
    a.BeatTime = b.BeatTime;
    a.ConnTime = b.ConnTime;
    a.ConnWaitTime = b.ConnWaitTime;
    a.SendBlock = b.SendBlock;
    a.RecvBlock = b.RecvBlock;
    a.SendBuf = b.SendBuf;
    a.RecvBuf = b.RecvBuf;
    a.RouteFlag = b.RouteFlag;
    a.RouteBuffNum = b.RouteBuffNum;
    a.RoutePrior = b.RoutePrior;
    a.SysBuffNum = b.SysBuffNum;
}

// DownStatus is copied as given; CheckConfDnNode later refuses a value outside 0..2.
template <class A, class B>
void DnNodeWords(A& a, B& b) {
    a.RegTime = b.RegTime;
    a.DownStatus = b.DownStatus;
    a.RouteFlag = b.RouteFlag;
    a.RouteBuffNum = b.RouteBuffNum;
    a.RoutePrior = b.RoutePrior;
    a.SysBuffNum = b.SysBuffNum;
}

// QueSndMsgNum and QueSaveMode also pass unchecked here, and CheckConfSndQ applies their limits
// afterwards.
template <class A, class B>
void SndQWords(A& a, B& b) {
    a.QueRecordNum = b.QueRecordNum;
    a.QueSpaceSize = b.QueSpaceSize;
    a.QueSndMsgNum = b.QueSndMsgNum;
    a.QueSndBlkSize = b.QueSndBlkSize;
    a.QueSndBlkTimeout = b.QueSndBlkTimeout;
    a.QueSndBlkNum = b.QueSndBlkNum;
    a.QueSysQNum = b.QueSysQNum;
    a.QueSaveMode = b.QueSaveMode;
}

// A negative QuePrgNo, meaning no program, is carried through unchanged.
template <class A, class B>
void RcvQWords(A& a, B& b) {
    a.QueRecordNum = b.QueRecordNum;
    a.QueSpaceSize = b.QueSpaceSize;
    a.QueSaveMode = b.QueSaveMode;
    a.QuePrgNo = b.QuePrgNo;
    a.ClusterQueueFlag = b.ClusterQueueFlag;
}

// ProgramNo travels with the words although it identifies the program: receive queues refer to it
// through QuePrgNo.
template <class A, class B>
void PrgWords(A& a, B& b) {
    a.ProgramNo = b.ProgramNo;
    a.ProgramFlag = b.ProgramFlag;
    a.ProgramMaxNum = b.ProgramMaxNum;
}

template <class A, class B>
void ClusterWords(A& a, B& b) {
    a.Weight = b.Weight;
    a.ResumeTime = b.ResumeTime;
}

// Serves publish and subscription queue records alike, since both have these two members under the
// same names.
template <class A, class B>
void PubSubQWords(A& a, B& b) {
    a.QueRecordNum = b.QueRecordNum;
    a.QueSpaceSize = b.QueSpaceSize;
}

}  // namespace

// EventDefine still matches the old text after this call; ConfParseSystemEvent has to run on the
// record to bring the mask in line with the new SystemEvent.
bool ConvertIn(System& to, const ConfSys& from) {
    SysWords(to, from);
    return CopyTextIn(to.SystemEvent, from.SystemEvent);
}

void ConvertOut(ConfSys& to, const System& from) {
    Clear(to);
    SysWords(to, from);
    CopyTextOut(to.SystemEvent, from.SystemEvent);
}

// Writes the same System record as the ConfSys conversion but none of the same fields, so a change
// through one API record leaves the other's values as they were. The copies stop at the first text
// refused: a bad LocalNodeName leaves the alias and password unwritten.
bool ConvertIn(System& to, const ConfSelfNode& from) {
    return CopyTextIn(to.LocalNodeName, from.LocalNodeName) && CopyTextIn(to.LocalAliasName, from.LocalAliasName) &&
           CopyTextIn(to.LocalPassword, from.LocalPassword);
}

void ConvertOut(ConfSelfNode& to, const System& from) {
    Clear(to);
    CopyTextOut(to.LocalNodeName, from.LocalNodeName);
    CopyTextOut(to.LocalAliasName, from.LocalAliasName);
    CopyTextOut(to.LocalPassword, from.LocalPassword);
}

// The words are written before any text is tested, so a false result leaves a mixed record. Run it
// on a copy, as ReplaceRecord does, and not on the loaded record.
bool ConvertIn(UpNodeRecord& to, const ConfUpNode& from) {
    UpNodeWords(to, from);
    return CopyTextIn(to.UpName, from.UpName) && CopyTextIn(to.NodeIP, from.NodeIP) &&
           CopyTextIn(to.UserName, from.UserName) && CopyTextIn(to.PassWord, from.PassWord) &&
           CopyTextIn(to.SecurityExitFlag, from.SecurityExitFlag);
}

void ConvertOut(ConfUpNode& to, const UpNodeRecord& from) {
    Clear(to);
    UpNodeWords(to, from);
    CopyTextOut(to.UpName, from.UpName);
    CopyTextOut(to.NodeIP, from.NodeIP);
    CopyTextOut(to.UserName, from.UserName);
    CopyTextOut(to.PassWord, from.PassWord);
    CopyTextOut(to.SecurityExitFlag, from.SecurityExitFlag);
}

// DownPassword is taken as any text that fits; CheckConfDnNode is what insists on the stored hash
// form.
bool ConvertIn(DownNodeRecord& to, const ConfDnNode& from) {
    DnNodeWords(to, from);
    return CopyTextIn(to.DownName, from.DownName) && CopyTextIn(to.DownPassword, from.DownPassword);
}

void ConvertOut(ConfDnNode& to, const DownNodeRecord& from) {
    Clear(to);
    DnNodeWords(to, from);
    CopyTextOut(to.DownName, from.DownName);
    CopyTextOut(to.DownPassword, from.DownPassword);
}

// A route consists of two names only, so it has no word list.
bool ConvertIn(RouteRecord& to, const ConfRoute& from) {
    return CopyTextIn(to.DestName, from.DestName) && CopyTextIn(to.RouteNodeName, from.RouteNodeName);
}

void ConvertOut(ConfRoute& to, const RouteRecord& from) {
    Clear(to);
    CopyTextOut(to.DestName, from.DestName);
    CopyTextOut(to.RouteNodeName, from.RouteNodeName);
}

bool ConvertIn(SendQueueRecord& to, const ConfSndQ& from) {
    SndQWords(to, from);
    if (!CopyTextIn(to.QueSndName, from.QueSndName) || !CopyTextIn(to.QueDestNode, from.QueDestNode)) return false;
    std::string_view given = FieldView(from.QueRcvName);
    // A view as long as the field means that no NUL was found in it, so the text is refused, as
    // CopyTextIn would do for the other names.
    if (given.size() >= sizeof from.QueRcvName) return false;
    // The API record shows a longer name cut; the cut text given back means
    // "unchanged", not "rename".
    std::string_view stored = FieldView(to.QueRcvName);
    // The three conditions together recognise a cut name. With a stored name of 30 characters,
    // ConvertOut hands out the first 21; the same 21 coming back match, and all 30 are kept. A
    // 20-character prefix is shorter than any cut text and is stored as a new name. In a zeroed
    // record the stored name is empty, so the first condition fails and the given text is stored.
    if (stored.size() > given.size() && given.size() == sizeof from.QueRcvName - 1 &&
        stored.substr(0, given.size()) == given)
        return true;
    return StoreText(to.QueRcvName, given);
}

void ConvertOut(ConfSndQ& to, const SendQueueRecord& from) {
    Clear(to);
    SndQWords(to, from);
    CopyTextOut(to.QueSndName, from.QueSndName);
    CopyTextOut(to.QueDestNode, from.QueDestNode);
    // A stored name longer than the API field is cut here, which is the case the inward conversion
    // has to recognise.
    CopyTextOut(to.QueRcvName, from.QueRcvName);
}

bool ConvertIn(RecvQueueRecord& to, const ConfRcvQ& from) {
    RcvQWords(to, from);
    return CopyTextIn(to.QueRcvName, from.QueRcvName);
}

void ConvertOut(ConfRcvQ& to, const RecvQueueRecord& from) {
    Clear(to);
    RcvQWords(to, from);
    CopyTextOut(to.QueRcvName, from.QueRcvName);
}

// A false result may leave the first texts new and the later ones old, as the chain ends at the
// first refusal.
bool ConvertIn(ProgramRecord& to, const ConfPrg& from) {
    PrgWords(to, from);
    return CopyTextIn(to.ProgramAlias, from.ProgramAlias) && CopyTextIn(to.ProgramPara, from.ProgramPara) &&
           CopyTextIn(to.ProgramName, from.ProgramName);
}

void ConvertOut(ConfPrg& to, const ProgramRecord& from) {
    Clear(to);
    PrgWords(to, from);
    CopyTextOut(to.ProgramAlias, from.ProgramAlias);
    CopyTextOut(to.ProgramPara, from.ProgramPara);
    CopyTextOut(to.ProgramName, from.ProgramName);
}

bool ConvertIn(ClusterQueueRecord& to, const ConfCluster& from) {
    ClusterWords(to, from);
    return CopyTextIn(to.ClusterName, from.ClusterName) && CopyTextIn(to.QueueName, from.QueueName) &&
           CopyTextIn(to.QueueLocate, from.QueueLocate);
}

void ConvertOut(ConfCluster& to, const ClusterQueueRecord& from) {
    Clear(to);
    ClusterWords(to, from);
    CopyTextOut(to.ClusterName, from.ClusterName);
    CopyTextOut(to.QueueName, from.QueueName);
    CopyTextOut(to.QueueLocate, from.QueueLocate);
}

// The type of the target selects the overload: the API's common Name field lands in QuePubName
// here and in QueSubName for a SubQueueRecord.
bool ConvertIn(PubQueueRecord& to, const ConfPubSubQ& from) {
    PubSubQWords(to, from);
    return CopyTextIn(to.QuePubName, from.Name);
}

void ConvertOut(ConfPubSubQ& to, const PubQueueRecord& from) {
    Clear(to);
    PubSubQWords(to, from);
    CopyTextOut(to.Name, from.QuePubName);
}

bool ConvertIn(SubQueueRecord& to, const ConfPubSubQ& from) {
    PubSubQWords(to, from);
    return CopyTextIn(to.QueSubName, from.Name);
}

void ConvertOut(ConfPubSubQ& to, const SubQueueRecord& from) {
    Clear(to);
    PubSubQWords(to, from);
    CopyTextOut(to.Name, from.QueSubName);
}

// The topic's name is the one field written. Topics have no ConvertOut beside this, so GetByKey
// cannot be used for them.
bool ConvertIn(TopicRecord& to, const ConfTopic& from) { return CopyTextIn(to.TopicName, from.TopicName); }
