// Displays of the node itself: its System record (c), its up-node and
// down-node tables (1, 2) and the product version (6).
#include <cstring>

#include "node/env.h"
#include "node/segments.h"
#include "zorstat/stat_displays.h"
#include "zorstat/stat_out.h"
#include "zorstat/stat_version.h"

namespace {

// The mask has a fixed length, so it does not tell how long the password is.
constexpr char kPasswordMask[] = "********";

// Looks only at the first character and returns one of two constant strings. The display therefore
// tells a set password from an empty one, and the result stays valid without a buffer.
template <std::size_t N>
const char* PasswordMask(const char (&password)[N]) {
    return password[0] != '\0' ? kPasswordMask : "";
}

}  // namespace

// Prints straight from the System record in shared memory, without a snapshot, so each value is
// the one present when its line is printed. The argument is unused; it is there for the signature
// that the displays share.
int ShowConfig(const char*) {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    const System& s = ctrl->Sys;
    // The pointer goes through uintptr_t and is then narrowed to the unsigned that %x takes. With
    // 64-bit addresses only the low 32 bits appear: 0x7f1234567890 prints as 34567890.
    Print("[Config]: %x\n", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&s)));
    Print("\tZORVer      = %d\n", s.Version);
    Print("\tMyName      = [%s]\n", Text(s.LocalNodeName).c_str());
    Print("\tAlias       = [%s]\n", Text(s.LocalAliasName).c_str());
    Print("\tMyPassWD    = [%s]\n", PasswordMask(s.LocalPassword));
    Print("\tSelfPort    = %d\n", s.SelfPort);
    Print("\tQinVol      = %d\n", s.QINNum);
    Print("\tQoutVol     = %d\n", s.QOUTNum);
    Print("\tQauxVol     = %d\n", s.QAUXNum);
    Print("\tMaxPrgType  = %d\n", s.ProgramNum);
    Print("\tMaxPrgNum   = %d\n", s.ProcessNum);
    Print("\tSndQueNum   = %d\n", s.SendQueNum);
    Print("\tRcvQueNum   = %d\n", s.RecvQueNum);
    Print("\tMaxRouteNum = %d\n", s.RouteNum);
    // Coded settings are looked up by key in the configuration schema, so the key must match the
    // schema's spelling; a code without a row shows as "(null)".
    Print("\tLogLevel    = [%s]\n", StatValueText("LogLevel", s.LogLevel).c_str());
    Print("\tDebugMode   = %x\n", static_cast<unsigned>(s.DebugMode));
    Print("\tDebugLevel  = [%s]\n", StatValueText("DebugLevel", s.DebugLevel).c_str());
    Print("\tLogSize     = %d\n", s.LogSize);
    Print("\tDiskSize    = %d\n", s.MinDiskSize);
    Print("\tSndBufNum   = %d\n", s.SendBufferNum);
    Print("\tRcvBufNum   = %d\n", s.RecvBufferNum);
    Print("\tMaxUpNode   = %d\n", s.UpNodeNum);
    Print("\tMaxDnNode   = %d\n", s.DnNodeNum);
    Print("\tMaxNetNode  = %d\n", s.NetNodeNum);
    Print("\tMaxNetSndQue= %d\n", s.NetSndQueNum);
    Print("\tTIMEV       = %d\n", s.TimeV);
    Print("\tGateWay     = %d\n", s.GateWay);
    Print("\tQueSendNum  = %d\n", s.QueSendNum);
    Print("\tMaxPktSize  = %d\n", s.MaxPktSize);
    Print("\tSuperviseFlag= %d\n", s.SuperviseFlag);
    Print("\tPubSubFlag= %d\n", s.PubSubFlag);
    Print("\tClientFlag= %d\n", s.ClientFlag);
    Print("\tEventDefine= %x\n", static_cast<unsigned>(s.EventDefine));
    Print("\tEventDefineStr= [%s]\n", Text(s.SystemEvent).c_str());
    Print("\tEventContentSize= %d\n", s.EventContentSize);
    return kShowOk;
}

// The count is read once, so the number in the heading and the rows below agree even if the shared
// head changes meanwhile.
int ShowUpNodes(const char*) {
    const KrnlShmView& krnl = View().Krnl;
    const int count = krnl.Head->UpNodeNum;
    Print("UpNodeNum=%d.\n\n", count);
    Print("[UpNode]:\n");
    Print("\t IDX: [NodeName            ] [NodeIP              ] Port   [LineType] DeadTm BeatTm ConnTm ConnWT SBlk "
          "RBlk SndBuf RcvBuf BlkSize SndSysMax SndRoutedMax SndRoutedQuotiety SecExitDefine [SecurityExitFlag].\n");
    for (int k = 0; k < count; ++k) {
        const UpNodeRecord& n = krnl.UpNode[k];
        // The widths line the rows up with the heading but do not cut: a name longer than 20
        // characters is printed whole and shifts the rest of its row. A change to the columns has
        // to be made in the heading too.
        Print("\t%4d: [%-20s] [%-20s] %6d [%8s] %6d %6d %6d %6d %4d %4d %6d %6d %6d %4d %4d %4d %8x [%-25s]\n", k,
              Text(n.UpName).c_str(), Text(n.NodeIP).c_str(), n.ConnPort, StatValueText("LineType", n.LineType).c_str(),
              n.DeadTime, n.BeatTime, n.ConnTime, n.ConnWaitTime, n.SendBlock, n.RecvBlock, n.SendBuf, n.RecvBuf,
              n.BlkSize, n.SysBuffNum, n.RouteBuffNum, n.RoutePrior, static_cast<unsigned>(n.SecExitDefine),
              Text(n.SecurityExitFlag).c_str());
    }
    Print("\n");
    return kShowOk;
}

// Works like ShowUpNodes on the down-node table, with the count again read once before the loop.
int ShowDnNodes(const char*) {
    const KrnlShmView& krnl = View().Krnl;
    const int count = krnl.Head->DownNodeNum;
    Print("DnNodeNum=%d.\n\n", count);
    Print("[DnNode]:\n");
    Print("\t IDX: [NodeName            ] [Password    ] RegTm  [status  ] flag SndSysMax SndRoutedMax "
          "SndRoutedQuotiety.\n");
    for (int k = 0; k < count; ++k) {
        const DownNodeRecord& n = krnl.DownNode[k];
        // The password column never receives the stored text. The eight-character mask is
        // right-aligned in twelve, giving four blanks before it, and an empty password gives
        // twelve blanks.
        Print("\t%4d: [%-20s] [%12s] %6d [%8s] %4d %4d %4d %4d.\n", k, Text(n.DownName).c_str(),
              PasswordMask(n.DownPassword), n.RegTime, StatValueText("DownStatus", n.DownStatus).c_str(),
              n.Reserved48, n.SysBuffNum, n.RouteBuffNum, n.RoutePrior);
    }
    Print("\n");
    return kShowOk;
}

// Takes its data from a file under the home directory and not from the shared tables. If the file
// cannot be read, the reader's error text goes to the display output and the result is kShowFail.
int ShowVersion(const char*) {
    ProductVersion version;
    std::string error;
    // The path is the home directory, a slash and the fixed file name, so HomeDir needs no
    // trailing slash.
    if (!ReadVersionFile(Env().HomeDir + "/" + kVersionFileName, &version, &error)) {
        Print("%s\n", error.c_str());
        return kShowFail;
    }
    Print("\t[Version Information]:\n");
    Print("Product Version\t=[%s]\n", version.Version.c_str());
    Print("Product Name\t=[%s]\n", version.Name.c_str());
    return kShowOk;
}
