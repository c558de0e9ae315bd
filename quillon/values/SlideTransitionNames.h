#pragma once

#include "ostrel/AttributeEnum.h"
#include "ostrel/EnumNames.h"

#include <cstdint>

namespace Quillon {

// How a presentation moves to a slide ("transition-type").
enum class SlideTransitionType : int32_t { None = 0, PanAndZoom = 1, Fade = 2 };

// "none", "pan-and-zoom", "fade".
const Ostrel::EnumNames& transitionTypes();

} // namespace Quillon

template <>
struct Ostrel::EnumNamesOf<Quillon::SlideTransitionType>
{
    static const Ostrel::EnumNames& names() { return Quillon::transitionTypes(); }
};
