// The agent's report commands over the node's tables, and the clear action
// that asks the kernel to remove what a station selected.
#pragma once

#include <string>
#include <vector>

#include "supervise/agent_frame.h"
#include "supervise/agent_rows.h"

// Letters of the commands.
inline constexpr char kCmdNodes = 'A';
inline constexpr char kCmdSndQues = 'B';
inline constexpr char kCmdRcvQues = 'C';
inline constexpr char kCmdPrograms = 'D';
inline constexpr char kCmdEvents = 'E';
inline constexpr char kCmdTrans = 'F';
inline constexpr char kCmdUpload = 'H';
inline constexpr char kCmdSendConf = 'I';
inline constexpr char kCmdRecvConf = 'J';
inline constexpr char kCmdPubQues = 'O';
inline constexpr char kCmdSubCtrl = 'P';
inline constexpr char kCmdSubQues = 'Q';
inline constexpr char kCmdTopics = 'R';
inline constexpr char kCmdSndQueDes = 'X';
inline constexpr char kCmdRcvQueDes = 'Y';
inline constexpr char kCmdNodeState = 'Z';
// Byte 1 of a body that asks for the clear action first.
inline constexpr char kClearMark = 'V';

// True for a letter that names a report.
bool IsReportCommand(char command);

// Builds the report of a command. Rows are collected while the SEM member
// of the tables is held and the member is let go before anything is sent.
// False when the member could not be taken (logged; nothing is sent).
bool BuildReport(char command, const ReportArgs& args, Report* out);

// Runs the clear action of a report's selectors on the queue (or topic) the
// arguments choose, stopping at the first failure (logged).
void ClearSelected(char command, const ReportArgs& args);

// Receive-queue rows in the listing order of C (without EVENT and the
// publish/subscribe rows); publish and subscription rows of O and Q.
std::vector<int> ListedRcvRows();
std::vector<int> PubRows();
std::vector<int> SubRows();
