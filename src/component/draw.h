// The drawing surface a container lends an object. Linux has no device
// context to draw into, so the one given here records the calls as text
// lines, for hosts and tests to look at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "component/interfaces.h"

namespace component {

// A raised edge drawn as a border round an adjusted rectangle.
inline constexpr uint32_t EDGE_RAISED = 0x0005;
inline constexpr uint32_t BF_RECT = 0x000F;
inline constexpr uint32_t BF_ADJUST = 0x2000;

class DrawContext {
public:
    virtual ~DrawContext() = default;
    // Draws an edge; with BF_ADJUST, bounds shrinks to what lies inside it.
    virtual void DrawEdge(Rect* bounds, uint32_t edge, uint32_t flags) = 0;
    // Renders the bitmap resource bitmapId as a picture into bounds.
    virtual void RenderBitmap(int bitmapId, const Rect& bounds) = 0;
};

class RecordingDrawContext : public DrawContext {
public:
    void DrawEdge(Rect* bounds, uint32_t edge, uint32_t flags) override;
    void RenderBitmap(int bitmapId, const Rect& bounds) override;
    const std::vector<std::string>& calls() const { return calls_; }

private:
    std::vector<std::string> calls_;
};

}  // namespace component
