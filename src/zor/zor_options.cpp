/*
 * Turns the command line into a ZorOptions and later lays its overrides over the System record.
 * ParseZorOptions takes the letter of each word, has KnownLetter check it and lets TakeOption
 * convert and store the value through the small number helpers. An override that was not given
 * stays an empty optional, so ApplyZorOptions leaves the configured value alone. Parsing works on
 * a local copy, which reaches the caller only when every word was accepted.
 */
#include "zor/zor_options.h"

#include <charconv>
#include <string_view>

namespace {

// Limits and fallbacks used both by TakeOption and by the usage text, so a change here shows up in
// both.
constexpr std::int32_t kBufferLow = 10;
constexpr std::int32_t kBufferDefault = 3000;
constexpr std::int32_t kLogLevelLow = 0, kLogLevelHigh = 4, kLogLevelDefault = 3;
constexpr std::int32_t kDebugLevelLow = 1, kDebugLevelHigh = 4, kDebugLevelDefault = 1;

// The whole text as a decimal number; empty for anything else.
std::optional<std::int32_t> Decimal(std::string_view text) {
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value);
    // Comparing next with the end refuses trailing characters such as "12x". from_chars also
    // refuses blanks and a leading plus sign, and reports numbers beyond 32 bits as an error.
    if (text.empty() || error != std::errc{} || next != end) return std::nullopt;
    return value;
}

// The whole text as a hexadecimal 32-bit mask, "0x" allowed.
std::optional<std::int32_t> Hex(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    // Parsed unsigned so that masks with the top bit set fit: "FFFFFFFF" is accepted and becomes
    // -1, with all bits kept. A bare "0x" leaves an empty text and is refused.
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value, 16);
    if (text.empty() || error != std::errc{} || next != end) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Refuses zero and negative numbers as well as text that is not a number.
std::optional<std::int32_t> Positive(std::string_view text) {
    auto value = Decimal(text);
    if (!value || *value <= 0) return std::nullopt;
    return value;
}

// A number outside the range is replaced by the fallback, while text that is not a number is
// refused. So -l9 gives log level 3 and -e0 gives debug level 1, but -lx fails.
std::optional<std::int32_t> InRangeOr(std::string_view text, std::int32_t low, std::int32_t high,
                                      std::int32_t fallback) {
    auto value = Decimal(text);
    if (!value) return std::nullopt;
    return *value < low || *value > high ? fallback : *value;
}

// One option letter with its value text. False for a value the option
// refuses.
bool TakeOption(char letter, std::string_view value, ZorOptions* o) {
    // Stores the value even when it is empty; that does no harm, because the false it then returns
    // makes the caller discard the whole set.
    auto set = [](std::optional<std::int32_t>& field, std::optional<std::int32_t> v) {
        field = v;
        return v.has_value();
    };
    switch (letter) {
        case 'c':
            if (value == "start") o->Command = ZorCommand::Start;
            else if (value == "stop") o->Command = ZorCommand::Stop;
            else if (value == "abort") o->Command = ZorCommand::Abort;
            else return false;
            return true;
        case 'Q': return set(o->QINNum, Positive(value));
        case 'R': return set(o->QOUTNum, Positive(value));
        case 'S': return set(o->QAUXNum, Positive(value));
        case 'F': return set(o->MinDiskSize, Positive(value));
        case 'B': {
            auto v = Positive(value);
            // A positive number below 10 becomes 3000: -B5 gives 3000, -B10 stays 10, and -B0 is
            // refused by Positive.
            if (v && *v < kBufferLow) v = kBufferDefault;
            return set(o->SendBufferNum, v);
        }
        case 'C': {
            // Decimal rather than Positive, so zero and negative numbers are accepted here and
            // also become 3000.
            auto v = Decimal(value);
            if (v && *v < kBufferLow) v = kBufferDefault;
            return set(o->RecvBufferNum, v);
        }
        case 'v': return set(o->TimeV, Positive(value));
        case 'q': return set(o->QueSendNum, Positive(value));
        // Switch options like this one ignore any text after the letter.
        case 'g': o->GateWay = 1; return true;
        case 'l': return set(o->LogLevel, InRangeOr(value, kLogLevelLow, kLogLevelHigh, kLogLevelDefault));
        case 'e':
            return set(o->DebugLevel, InRangeOr(value, kDebugLevelLow, kDebugLevelHigh, kDebugLevelDefault));
        case 'd': return set(o->DebugMode, Hex(value));
        case 'E': {
            auto v = Decimal(value);
            if (!v) return false;
            // Only a nonzero number sets the override. -E0 is accepted but leaves the configured
            // flag as it is, so it cannot switch the flag off.
            if (*v != 0) o->EventFullRunFlag = 1;
            return true;
        }
        case 'w': {
            auto v = Decimal(value);
            // Zero is allowed here, unlike for the options that go through Positive.
            if (!v || *v < 0) return false;
            o->ApWaitSeconds = *v;
            return true;
        }
        case 'y': o->NoPrompt = true; return true;
        case 'n': {
            // -n alone takes the default of 10 seconds, and -n0 gives 0. The optional being filled
            // is what marks the option as given.
            if (value.empty()) {
                o->CreateOnlySeconds = kDefaultCreateOnlySeconds;
                return true;
            }
            auto v = Decimal(value);
            if (!v || *v < 0) return false;
            o->CreateOnlySeconds = *v;
            return true;
        }
        case 'T': o->StartMode = kStartModeTrace; return true;
        default: return false;
    }
}

// The letters TakeOption knows; -h and -? are taken before it.
bool KnownLetter(char letter) {
    // Must list the same letters as the switch in TakeOption: a letter missing here is reported as
    // invalid before the switch sees it.
    constexpr std::string_view kLetters = "cQRSFBCvqgledEwynT";
    return letter != '\0' && kLetters.find(letter) != std::string_view::npos;
}

}  // namespace

int ParseZorOptions(int argc, char* const* argv, ZorOptions* out, std::FILE* err) {
    ZorOptions o;
    bool failed = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (arg.empty() || arg.front() != '-') {
            std::fprintf(err, "--> Command flag must start with '-'\n");
            // A word without a dash ends the scan, whereas a bad letter or value only marks the
            // failure and goes on, so that one run reports several unknown letters.
            failed = true;
            break;
        }
        const char letter = arg.size() > 1 ? arg[1] : '\0';
        if (letter == 'h' || letter == '?') {
            // Written straight to the caller's struct, and the local copy is dropped: after "-Q5
            // -h" only Help has changed. It also returns 0 when an earlier word had failed.
            out->Help = true;
            return 0;
        }
        if (!KnownLetter(letter)) {
            std::fprintf(err, "--> Command flag [%c] invalid\n", letter != '\0' ? letter : ' ');
            failed = true;
            continue;
        }
        // A value must be joined to its letter, as in -Q5. substr(2) cannot throw, because a lone
        // dash has already been refused and the word has at least two characters.
        if (!TakeOption(letter, arg.substr(2), &o)) failed = true;
    }
    if (failed) {
        PrintZorUsage(argv[0] ? argv[0] : "zor", err);
        return -1;
    }
    *out = o;
    return 0;
}

// The ranges are printed from the constants above. The caller passes the stream, so the text can
// go wherever its other messages go.
void PrintZorUsage(const char* program, std::FILE* err) {
    std::fprintf(err, "\nUsage:\n");
    std::fprintf(err, "%s -h|-?|\n", program);
    std::fprintf(err, "\t-c<cmd>|-d<mode>|-e<level>|-g|-l<level>|-q<num>|\n");
    std::fprintf(err, "\t-B<num>|-C<num>|-F<val>|-Q<num>|-R<num>|-S<num>\n");
    std::fprintf(err, "  -h or -?, display help message\n");
    std::fprintf(err, "  -c<cmd>, start or stop command\n");
    std::fprintf(err, "     cmd = start, start ZOR. default is start\n");
    std::fprintf(err, "     cmd = stop,  stop ZOR after  AP stopped \n");
    std::fprintf(err, "     cmd = abort, stop ZOR without caring AP\n");
    std::fprintf(err, "  -d<mode>, Debug mode, format is HEX\n");
    std::fprintf(err, "  -e<level>, Debug level\n");
    std::fprintf(err, "     value must in [%d, %d], default is %d\n", kDebugLevelLow, kDebugLevelHigh,
                 kDebugLevelDefault);
    std::fprintf(err, "  -g,   Enable GateWay     \n");
    std::fprintf(err, "  -l<level>, Log level\n");
    std::fprintf(err, "     value must in [%d, %d], default is %d\n", kLogLevelLow, kLogLevelHigh,
                 kLogLevelDefault);
    std::fprintf(err, "  -q<num>, Queue send limit\n");
    std::fprintf(err, "  -w<time>, wait AP stop time(seconds)\n");
    std::fprintf(err, "  -v<time>, Kernel timev(seconds)\n");
    std::fprintf(err, "  -y,   when stop ZOR, no prompt\n");
    std::fprintf(err, "  -B<num>, Send Buffer number\n");
    std::fprintf(err, "  -C<num>, Recv Buffer number\n");
    std::fprintf(err, "     value must > %d, default is %d\n", kBufferLow, kBufferDefault);
    std::fprintf(err, "  -F<val>, Disk Full value (K bytes)\n");
    std::fprintf(err, "  -Q<num>, QIN msg number\n");
    std::fprintf(err, "  -R<num>, QOUT msg number\n");
    std::fprintf(err, "  -S<num>, QAUX msg number\n");
}

// Copies only the options that override a System field; the command, the waiting times and the
// start mode are not part of the record. It has to run before the record is used to create the
// segments, or the overrides would come too late for them.
void ApplyZorOptions(const ZorOptions& o, System* sys) {
    auto apply = [](const std::optional<std::int32_t>& value, std::int32_t& field) {
        if (value) field = *value;
    };
    apply(o.QINNum, sys->QINNum);
    apply(o.QOUTNum, sys->QOUTNum);
    apply(o.QAUXNum, sys->QAUXNum);
    apply(o.MinDiskSize, sys->MinDiskSize);
    apply(o.SendBufferNum, sys->SendBufferNum);
    apply(o.RecvBufferNum, sys->RecvBufferNum);
    apply(o.TimeV, sys->TimeV);
    apply(o.QueSendNum, sys->QueSendNum);
    apply(o.GateWay, sys->GateWay);
    apply(o.LogLevel, sys->LogLevel);
    apply(o.DebugLevel, sys->DebugLevel);
    apply(o.DebugMode, sys->DebugMode);
    apply(o.EventFullRunFlag, sys->EventFullRunFlag);
}
