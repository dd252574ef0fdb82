// The control's identifiers and resource texts: the same in the code, the
// type library description and the registry.
#pragma once

#include <cstdint>

#include "component/guid.h"

namespace zorocx {

inline constexpr component::Guid CLSID_Zor{
    0x5A0F3C21, 0x7D4E, 0x4B8A, {0x9E, 0x51, 0x2C, 0x6B, 0x7F, 0x0A, 0x1D, 0x01}};
inline constexpr component::Guid CLSID_ZorPropPage{
    0x5A0F3C21, 0x7D4E, 0x4B8A, {0x9E, 0x51, 0x2C, 0x6B, 0x7F, 0x0A, 0x1D, 0x02}};
inline constexpr component::Guid LIBID_ZORLib{
    0x5A0F3C21, 0x7D4E, 0x4B8A, {0x9E, 0x51, 0x2C, 0x6B, 0x7F, 0x0A, 0x1D, 0x10}};
inline constexpr component::Guid DIID__DZor{
    0x5A0F3C21, 0x7D4E, 0x4B8A, {0x9E, 0x51, 0x2C, 0x6B, 0x7F, 0x0A, 0x1D, 0x11}};
inline constexpr component::Guid DIID__DZorEvents{
    0x5A0F3C21, 0x7D4E, 0x4B8A, {0x9E, 0x51, 0x2C, 0x6B, 0x7F, 0x0A, 0x1D, 0x12}};

inline constexpr const char* kCtrlProgId = "ZOR.ZorCtrl.1";
inline constexpr const char* kPageProgId = "ZOR.ZorPropPage.1";
inline constexpr uint16_t kVersionMajor = 1;
inline constexpr uint16_t kVersionMinor = 0;

// Resources: strings 1, 2 and 200, bitmap 1, the About box (dialog 1).
inline constexpr const char* kTypeName = "Zor Control";          // string 1
inline constexpr const char* kPageName = "Zor Property Page";    // string 2
inline constexpr const char* kPageCaption = "General";           // string 200
inline constexpr int kBitmapId = 1;
inline constexpr const char* kAboutTitle = "About Zor Control";
inline constexpr const char* kAboutText = "Zor Control, Version 1.0";
inline constexpr const char* kShortOfMemory = "Short of Memory";

// Set client site first, invisible at run time, activate when visible,
// inside out, can't link inside, recompose on resize.
inline constexpr uint32_t kMiscStatus = 0x20591;

// Initial size in pixels; the container cannot change it.
inline constexpr int32_t kWidth = 28;
inline constexpr int32_t kHeight = 20;

}  // namespace zorocx
