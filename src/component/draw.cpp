/*
 * Records drawing calls as text lines instead of drawing them.
 */
#include "component/draw.h"

#include <cstdio>

namespace component {

namespace {

// The width of the two lines of a raised edge.
constexpr int32_t kEdgeWidth = 2;

std::string Text(const Rect& r) {
    // Four 32-bit numbers take at most 11 characters each, 49 with punctuation, so the text fits.
    char text[64];
    std::snprintf(text, sizeof text, "(%d,%d,%d,%d)", r.left, r.top, r.right, r.bottom);
    return text;
}

}  // namespace

void RecordingDrawContext::DrawEdge(Rect* bounds, uint32_t edge, uint32_t flags) {
    char codes[48];
    std::snprintf(codes, sizeof codes, " edge=0x%X flags=0x%X", edge, flags);
    calls_.push_back("DrawEdge " + Text(*bounds) + codes);
    // The line above logs the bounds before they shrink: (0,0,100,50) becomes (2,2,98,48) for the
    // caller.
    if (flags & BF_ADJUST) *bounds = {bounds->left + kEdgeWidth, bounds->top + kEdgeWidth,
                                      bounds->right - kEdgeWidth, bounds->bottom - kEdgeWidth};
}

void RecordingDrawContext::RenderBitmap(int bitmapId, const Rect& bounds) {
    calls_.push_back("RenderBitmap " + std::to_string(bitmapId) + " " + Text(bounds));
}

}  // namespace component
