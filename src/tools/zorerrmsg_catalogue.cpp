// Finding a message's element in the catalogue and splitting it into its
// sub-elements. The file is read chunk by chunk and never held whole; only
// the few bytes a tag may straddle are carried from one chunk to the next.
#include "tools/zorerrmsg_catalogue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/descriptor.h"

namespace {

constexpr std::array<const char*, 3> kSegmentNames = {"type", "comment", "errormesg"};

std::string Format(const char* format, auto... args) {
    char text[64];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Keeps only the bytes at the end that could begin a match of a needle of
// this length.
void KeepTail(std::string& window, std::size_t needleLength) {
    const std::size_t keep = needleLength > 0 ? needleLength - 1 : 0;
    if (window.size() > keep) window.erase(0, window.size() - keep);
}

}  // namespace

CatalogueTags BuildCatalogueTags(int32_t number) {
    CatalogueTags tags;
    tags.ElementOpen = Format("<N%04d>", number);
    for (std::size_t i = 0; i < kSegmentNames.size(); ++i) {
        tags.Open[i] = Format("<%s>", kSegmentNames[i]);
        tags.Close[i] = Format("</%s>", kSegmentNames[i]);
    }
    tags.ElementClose = Format("</N%04d>", number);
    return tags;
}

void ClearCatalogueSegments(CatalogueEntry& entry) {
    for (auto& segment : entry.Segment) segment = CatalogueSegment{};
}

ssize_t ReadCatalogueChunk(int fd, std::span<char> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "fread failed,errno=%d\n", errno);
            return -1;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(filled);
}

int32_t FindCatalogueElement(int fd, const CatalogueTags& tags, std::string& body,
                             std::size_t chunkSize) {
    const std::string_view open = tags.ElementOpen;
    // The closing tag is matched without its '>'.
    const std::string_view close =
        std::string_view(tags.ElementClose).substr(0, tags.ElementClose.size() - 1);

    std::vector<char> chunk(chunkSize > 0 ? chunkSize : 1);
    std::string window;  // before the element: unsearched bytes; inside: the body so far
    bool inside = false;
    std::size_t searchFrom = 0;
    for (;;) {
        const ssize_t n = ReadCatalogueChunk(fd, chunk);
        if (n < 0) return CatalogueMalformed;
        if (n == 0) break;
        window.append(chunk.data(), static_cast<std::size_t>(n));

        if (!inside) {
            const std::size_t at = window.find(open);
            if (at == std::string::npos) {
                KeepTail(window, open.size());
                continue;
            }
            window.erase(0, at + open.size());
            inside = true;
            searchFrom = 0;
        }
        const std::size_t end = window.find(close, searchFrom);
        if (end != std::string::npos && end <= CatalogueMaxBody) {
            body.assign(window, 0, end);
            return CatalogueFound;
        }
        // Past this size the closing tag could only start beyond the limit.
        if (end != std::string::npos || window.size() >= CatalogueMaxBody + close.size()) {
            std::fprintf(stderr, "Element %s longer than %zu bytes\n", tags.ElementOpen.c_str(),
                         CatalogueMaxBody);
            return CatalogueMalformed;
        }
        searchFrom = window.size() >= close.size() ? window.size() - close.size() + 1 : 0;
    }
    if (!inside) return CatalogueNoEntry;
    std::fprintf(stderr, "Element %s has no closing tag\n", tags.ElementOpen.c_str());
    return CatalogueMalformed;
}

int32_t ParseCatalogueEntry(std::string_view body, const CatalogueTags& tags,
                            CatalogueEntry& entry) {
    std::array<std::size_t, 3> open{}, close{};
    for (std::size_t i = 0; i < 3; ++i) {
        open[i] = body.find(tags.Open[i]);
        close[i] = body.find(tags.Close[i]);
        const std::string& missing = open[i] == std::string_view::npos ? tags.Open[i] : tags.Close[i];
        if (open[i] == std::string_view::npos || close[i] == std::string_view::npos) {
            std::fprintf(stderr, "Missing tag %s\n", missing.c_str());
            return CatalogueMalformed;
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t start = open[i] + tags.Open[i].size();
        // A closing tag before its opening tag, or with nothing before it.
        if (close[i] <= start) {
            std::fputs("Illeagle order\n", stderr);
            return CatalogueMalformed;
        }
        // Each sub-element must begin after the previous one has ended.
        if (i > 0 && open[i] < close[i - 1] + tags.Close[i - 1].size()) {
            std::fputs("Incorrect order\n", stderr);
            return CatalogueMalformed;
        }
        auto& segment = entry.Segment[i];
        segment.Start = static_cast<long>(start);
        segment.End = static_cast<long>(close[i]);
        segment.Text.assign(body.substr(start, close[i] - start));
    }
    return CatalogueFound;
}

int32_t LookupCatalogueEntry(int32_t number, CatalogueEntry& entry) {
    const char* home = std::getenv("ZORHOMEDIR");
    if (!home || !*home) return CatalogueOpenFailed;
    const std::string path = std::string(home) + "/" + "errormsg.xml";
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return CatalogueOpenFailed;

    const CatalogueTags tags = BuildCatalogueTags(number);
    ClearCatalogueSegments(entry);
    std::string body;
    if (int32_t found = FindCatalogueElement(file.get(), tags, body); found != CatalogueFound)
        return found;
    if (int32_t parsed = ParseCatalogueEntry(body, tags, entry); parsed != CatalogueFound)
        return parsed;
    FormatCatalogueEntry(entry);
    return CatalogueFound;
}
