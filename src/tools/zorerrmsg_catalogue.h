// The message catalogue errormsg.xml: finding one message's element, taking
// it apart and formatting it for the console. The tool links nothing else of
// the system, so this module stands alone.
//
// An element is <N0007> ... </N0007> (numbers zero-padded to four digits,
// wider ones in full) holding <type>, <comment> and <errormesg> in that order.
// Texts are GBK or ASCII.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

// The catalogue is read in chunks of this size.
inline constexpr std::size_t CatalogueChunkSize = 51200;
// Largest element body the catalogue format allows.
inline constexpr std::size_t CatalogueMaxBody = 4096;
// Console width the long texts are wrapped to, in bytes.
inline constexpr std::size_t CatalogueLineWidth = 80;

// Results of the lookup.
inline constexpr int32_t CatalogueFound = 0;
inline constexpr int32_t CatalogueOpenFailed = -1;
inline constexpr int32_t CatalogueNoEntry = -2;
inline constexpr int32_t CatalogueMalformed = -3;  // already reported on stderr

// The eight tag texts of one message number.
struct CatalogueTags {
    std::string ElementOpen;              // "<N0007>"
    std::string ElementClose;             // "</N0007>"
    std::array<std::string, 3> Open;      // "<type>", "<comment>", "<errormesg>"
    std::array<std::string, 3> Close;     // "</type>", ...
};

// One sub-element's text and where it lay in the element body.
struct CatalogueSegment {
    long Start = -1;
    long End = -1;
    std::string Text;
};

// Segments: 0 type, 1 comment (short explanation), 2 detailed text.
struct CatalogueEntry {
    std::array<CatalogueSegment, 3> Segment;
};

CatalogueTags BuildCatalogueTags(int32_t number);
void ClearCatalogueSegments(CatalogueEntry& entry);

// Fills the buffer from the descriptor (short only at the end of the file);
// the byte count, 0 at the end, or -1 after reporting a read error.
ssize_t ReadCatalogueChunk(int fd, std::span<char> buffer);

// Finds the first element of the number in the file and copies its body.
// CatalogueFound, CatalogueNoEntry, or CatalogueMalformed (reported) for a
// read error, an element without closing tag or a body over CatalogueMaxBody.
int32_t FindCatalogueElement(int fd, const CatalogueTags& tags, std::string& body,
                             std::size_t chunkSize = CatalogueChunkSize);

// Splits a body into its three segments; CatalogueFound, or
// CatalogueMalformed after reporting a missing or misplaced tag.
int32_t ParseCatalogueEntry(std::string_view body, const CatalogueTags& tags,
                            CatalogueEntry& entry);

// Breaks a text into lines of at most CatalogueLineWidth bytes, never between
// the two bytes of a GBK character; the text's own newlines are kept.
std::string WrapCatalogueText(std::string_view text);

// Turns the type letter into its console text and wraps the other segments.
void FormatCatalogueEntry(CatalogueEntry& entry);

// Looks the number up in $ZORHOMEDIR/errormsg.xml and formats the entry.
int32_t LookupCatalogueEntry(int32_t number, CatalogueEntry& entry);

void PrintCatalogueEntry(std::FILE* out, int32_t number, const CatalogueEntry& entry);

// GBK text in the character set named (an iconv name), a byte that does not
// convert as '?'; unchanged when iconv knows no such set.
std::string GbkToCharset(std::string_view gbk, const char* codeset);
// Writes GBK text: converted to the locale's character set on a terminal
// whose locale is not GBK, unchanged to a pipe or a file. The caller has set
// the locale (setlocale(LC_CTYPE, "")).
void WriteCatalogueText(std::FILE* out, std::string_view gbk);

// The whole tool; returns the exit code.
int ErrMsgMain(int argc, char** argv);
