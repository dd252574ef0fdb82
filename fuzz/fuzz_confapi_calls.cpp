// Sequences of configuration-API calls on a small configuration, then a
// save: a save that succeeds must give a file that the next open, and the
// node's own loader, accept.
#include <cstdint>
#include <cstring>
#include <string>

#include "confapi/confapi.h"
#include "config/config_load.h"
#include "config/keshuser_schema.h"
#include "fuzz_node_env.h"
#include "node/env.h"

namespace {

// The records refer to one another: the route and SQ name node UP, and RQ names program 100.
// Deleting UP or program 100 thus tries to remove something still in use. The small numbers in
// System let repeated adds reach a limit.
constexpr const char* kStart =
    "[System]\nUpNodeNum = 4\nDnNodeNum = 4\nRouteNum = 4\nProgramNum = 4\nSendQueNum = 6\nRecvQueNum = 8\n"
    "[SelfNode]\nLocalNodeName = SELF\n"
    "[UpNode]\n[UpNodeRecord]\nUpName = UP\nConnPort = 7000\n"
    "[DownNode]\n[DownNodeRecord]\nDownName = DN\n"
    "[Route]\n[RouteRecord]\nDestName = R*\nRouteNodeName = UP\n"
    "[Program]\n[ProgramRecord]\nProgramNo = 100\nProgramFlag = Trig\nProgramMaxNum = 2\n"
    "[SendQueue]\n[SendQueueRecord]\nQueSndName = SQ\nQueDestNode = UP\nQueRcvName = RQ\n"
    "[RecvQueue]\n[RecvQueueRecord]\nQueRcvName = RQ\nQuePrgNo = 100\n"
    "[Pub_Sub]\n[PubQueue]\n[PubQueueRecord]\nQuePubName = PQ\n";

// Reads the call sequence from the input.
class Input {
public:
    // Keeps a pointer to the caller's bytes without copying them, so it must not outlive the
    // input.
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    // Past the end it gives 0, so a call begun on the last bytes still gets all its arguments.
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Takes the high byte first: 00 00 01 02 gives 258 and FF FF FF FE gives -2. The shift is done
    // unsigned so that a negative value is not shifted.
    std::int32_t Int() {
        std::int32_t v = 0;
        for (int i = 0; i < 4; ++i) v = static_cast<std::int32_t>((static_cast<std::uint32_t>(v) << 8) | Byte());
        return v;
    }
    // A short name: mostly from a few known ones, sometimes any bytes.
    std::string Name() {
        // Mixes names present in kStart with new ones, an empty one and one with a slash, so that
        // adds meet duplicates and deletes find their target.
        static const char* const known[] = {"UP", "DN", "SQ", "RQ", "PQ", "R*", "RX", "SELF", "", "a/b", "Q2", "N2"};
        const std::uint8_t pick = Byte();
        // A pick of 14 gives SQ (14 % 12 = 2); picks from 200 up build a name of at most 23 raw
        // bytes. Such a name may hold a zero byte, where c_str() readers see it end.
        if (pick < 200) return known[pick % std::size(known)];
        std::string name;
        for (std::uint8_t n = Byte() % 24; n > 0 && More(); --n) name += static_cast<char>(Byte());
        return name;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Copies at most N - 1 bytes over a cleared field, so the text is cut if too long and always ends
// in a zero.
template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Each add first lets the init call fill the record, then overwrites some fields from the input,
// and is skipped if init refuses the name. Results of add, set and delete are ignored because a
// refusal is a valid outcome; only the saved file is judged.
void OneCall(Input& in) {
    switch (in.Byte() % 16) {
    case 0: {
        ConfUpNode r;
        if (zor_initupnode(&r, in.Name().c_str()) == 0) zor_addupnode(&r);
        break;
    }
    case 1: {
        ConfDnNode r;
        if (zor_initdnnode(&r, in.Name().c_str()) == 0) zor_adddnnode(&r);
        break;
    }
    case 2: {
        ConfRoute r;
        if (zor_initroute(&r, in.Name().c_str()) == 0) {
            Put(r.RouteNodeName, in.Name());
            zor_addroute(&r);
        }
        break;
    }
    case 3: {
        ConfSndQ r;
        if (zor_initsndq(&r, in.Name().c_str()) == 0) {
            Put(r.QueDestNode, in.Name());
            Put(r.QueRcvName, in.Name());
            r.QueRecordNum = in.Int();
            r.QueSpaceSize = in.Int();
            zor_addsndq(&r);
        }
        break;
    }
    case 4: {
        ConfRcvQ r;
        if (zor_initrcvq(&r, in.Name().c_str()) == 0) {
            // Either the program from kStart, which a delete may have removed by now, or -1.
            r.QuePrgNo = in.Byte() % 2 ? 100 : -1;
            r.QueSpaceSize = in.Int();
            zor_addrcvq(&r);
        }
        break;
    }
    case 5: {
        ConfPubSubQ r;
        if (zor_initpubq(&r, in.Name().c_str()) == 0) zor_addpubq(&r);
        break;
    }
    case 6: {
        ConfPrg r;
        if (zor_initprg(&r, 100 + in.Byte() % 3) == 0) {
            // The index runs from 0 to 4, so the literal's closing zero is never picked.
            r.ProgramFlag = "CKPTZ"[in.Byte() % 5];
            zor_addprg(&r);
        }
        break;
    }
    case 7: zor_delupnode(in.Name().c_str()); break;
    case 8: zor_deldnnode(in.Name().c_str()); break;
    case 9: zor_delroute(in.Name().c_str()); break;
    case 10: zor_delsndq(in.Name().c_str()); break;
    case 11: zor_delrcvq(in.Name().c_str()); break;
    case 12: {
        const std::int32_t program = 100 + in.Byte() % 3;
        zor_delprg(&program);
        break;
    }
    case 13: {
        // One System number set to anything.
        ConfSys sys;
        if (zor_getsys(&sys) != 0) break;
        // Views the record as an array of 32-bit numbers, so ConfSys must start with at least 19
        // of them. One is replaced and the others keep the values just read.
        auto* words = reinterpret_cast<std::int32_t*>(&sys);
        words[in.Byte() % 19] = in.Int();
        zor_setsys(&sys);
        break;
    }
    case 14: {
        ConfUpNode r;
        // The get needs only the name; the set then sends back what was read with just the two
        // times changed.
        Put(r.UpName, in.Name());
        if (zor_getupnode(&r) == 0) {
            r.DeadTime = in.Int();
            r.BeatTime = in.Int();
            zor_setupnode(&r);
        }
        break;
    }
    default: {
        ConfTopic r;
        if (zor_inittopic(&r, in.Name().c_str()) == 0) zor_addtopic(&r);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzNodeEnv();
    // Written anew for each input, since a successful save replaces the file the next input would
    // start from.
    WriteWholeFile(Env().KeshUserConf, kStart);
    if (zor_openconf() != 0) FuzzFail("the starting configuration is refused");
    Input in(data, size);
    // Each call takes at least one byte, so the loop ends with the input; the limit of 64 bounds
    // the time spent on long ones.
    for (int calls = 0; in.More() && calls < 64; ++calls) OneCall(in);
    const ConfApiResult saved = zor_closeconf(1);
    if (saved != 0) {
        // Refused (still open) or failed (closed): closing again is harmless.
        zor_closeconf(0);
        return 0;
    }
    // Passing 1 to zor_closeconf above saved the file; this open reads it back, and closing with 0
    // leaves it as saved for the node's loader.
    if (zor_openconf() != 0) FuzzFail("a saved configuration is refused by the next open");
    zor_closeconf(0);
    // The loader fills records described by the schema, so the schema goes in first, and the
    // records are freed afterwards so that none reach the next input.
    InstallConfigSchema();
    if (LoadConfigText(Env().KeshUserConf.c_str()) != 0) FuzzFail("a saved configuration is refused by the node");
    FreeConfigRecords();
    return 0;
}
