/*
 * Turns report values into reply text: Row joins the fields, Take closes the row and empties the
 * builder for the next one, and ReplyText puts the finished rows into marked frames.
 */
#include "supervise/agent_rows.h"

#include <ctime>

#include "node/msgdes.h"

std::string MsgIdText(std::string_view srcNode, const ZORMSG_ID& id) {
    return std::string(srcNode) + ":" + CorrIdText(id);
}

std::string CorrIdText(const ZORMSG_ID& id) {
    return std::to_string(id.time) + ":" + std::to_string(id.id) + ":" + std::to_string(id.rgsLoc);
}

Row& Row::Add(std::string_view text) {
    // Field turns an empty value into a blank, so text_ is empty only before the first field.
    if (!text_.empty()) text_ += '~';
    text_ += Field(text);
    return *this;
}

Row& Row::Add(long long number) { return Add(std::to_string(number)); }

std::string Row::Take() {
    std::string row = std::move(text_);
    text_.clear();
    return row + ";";
}

std::string ReplyText(const Report& report) {
    std::string text;
    if (report.WithSummary) {
        text += report.Details.empty() ? '0' : '1';
        text += report.Rows;
        text += '\n';
    }
    for (std::size_t i = 0; i < report.Details.size(); ++i) {
        const bool more = !report.WithSummary || i + 1 < report.Details.size();
        text += more ? '1' : '0';
        text += report.Details[i];
        text += '\n';
    }
    if (!report.WithSummary) text += '\n';
    return text;
}

int RemainingExpiry(int expire, int begTime) {
    return RemainingLife(expire, begTime, static_cast<int32_t>(std::time(nullptr)));
}

int Progress(int seq, int blocks) {
    if (blocks <= 0) return 0;
    // For seq 3 of 4 blocks this gives (300 - 100) / 4 = 50; the 64-bit product cannot overflow.
    const long long p = (static_cast<long long>(seq) * 100 - 100) / blocks;
    return p < 0 ? 0 : static_cast<int>(p);
}
