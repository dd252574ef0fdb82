// The displays of the status tool, one handler per letter of its display
// table. Each takes its argument text and returns kShowOk, kShowNoArg or
// kShowNotFound (stat_out.h).
#pragma once

int ShowSndBuf(const char* arg);         // a
int ShowRcvBuf(const char* arg);         // b
int ShowConfig(const char* arg);         // c
int ShowSndQPara(const char* arg);       // d
int ShowRcvQPara(const char* arg);       // e
int ShowPrgMstTbl(const char* arg);      // f
int ShowPrgRunTbl(const char* arg);      // g
int ShowPrgRgsTbl(const char* arg);      // h
int ShowRouteTbl(const char* arg);       // i
int ShowKrnlQues(const char* arg);       // j
int ShowRcvHistory(const char* arg);     // k
int ShowConnect(const char* arg);        // l
int ShowAdjNode(const char* arg);        // m
int ShowRcvQ(const char* arg);           // r
int ShowSndQ(const char* arg);           // s
int ShowTrans(const char* arg);          // t
int ShowTopics(const char* arg);         // u
int ShowGetors(const char* arg);         // v
int ShowSndWin(const char* arg);         // w
int ShowSwitchInfo(const char* arg);     // x
int ShowUpNodes(const char* arg);        // 1
int ShowDnNodes(const char* arg);        // 2
int ShowSips(const char* arg);           // 3
int ShowAnps(const char* arg);           // 4
int ShowDefaultQues(const char* arg);    // 5
int ShowVersion(const char* arg);        // 6
