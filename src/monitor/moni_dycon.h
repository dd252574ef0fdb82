// On-demand lines (DYCON and DIAL up nodes): the monitor asks the kernel to
// connect such a line while messages wait for its node and to close it
// after kDyConIdleSeconds without any, through the node's ANP tag. A DIAL
// line is dialled first (monitor/dialer.h) and hung up once the kernel has
// closed it; one DIAL line is handled at a time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr int kDyConIdleSeconds = 60;
// A dial that has not connected after this long is ended, so that one
// stuck dial cannot hold the other DIAL lines back for ever.
inline constexpr int kDialConnectLimitSeconds = 120;

// One on-demand up node as a round sees it.
struct DyConNode {
    int row = 0;                  // its ANP row, 1..UpNodeNum
    char lineType = 0;            // '2' DYCON or '3' DIAL
    bool waiting = false;         // a send queue to it holds a message
    std::string_view entry;       // DIAL: the dial entry (the node name),
    std::string_view user;        //   user and password of its UpNodeRecord
    std::string_view password;
};

// The monitor's memory across rounds.
class DyConState {
public:
    // One round's rules for one node whose tag is now `tag`; the tag the
    // node should get (the same when nothing changes). Dials, follows and
    // hangs up DIAL lines as it goes.
    std::uint8_t Step(const DyConNode& node, std::uint8_t tag);

    // The DIAL line being dialled or connected, -1 for none.
    int Dialled() const { return dialled_; }
    // The idle countdown of a row, in seconds.
    int IdleLeft(int row) const;

private:
    int& Idle(int row);
    void Forget() { dialled_ = -1; }
    std::uint8_t StepIdle(const DyConNode& node, std::uint8_t tag);
    std::uint8_t StepWaiting(const DyConNode& node, std::uint8_t tag);
    void FollowUnrequestedDial(const DyConNode& node);
    void Drop(const DyConNode& node, const char* why);

    std::vector<int> idle_;  // per ANP row
    int dialled_ = -1;
    int connectLeft_ = 0;    // seconds the dialled line may still take to connect
};

// The monitor's state, kept for the life of the process.
DyConState& MoniDyConState();
