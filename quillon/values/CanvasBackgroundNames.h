#pragma once

#include "ostrel/AttributeEnum.h"
#include "ostrel/EnumNames.h"

#include <cstdint>

namespace Quillon {

// What a canvas background shows ("background-type").
enum class CanvasBackgroundType : int32_t { Solid = 0, Image = 1, Effect01 = 2 };
// How a background image fills the canvas ("background-image-size").
enum class CanvasBackgroundFitType : int32_t { Fill = 0, Fit = 1, Stretch = 2, Tile = 3 };

// "solid", "image", "effect01".
const Ostrel::EnumNames& backgroundTypes();
// "fill", "fit", "stretch", "tile".
const Ostrel::EnumNames& backgroundImageFitTypes();

} // namespace Quillon

template <>
struct Ostrel::EnumNamesOf<Quillon::CanvasBackgroundType>
{
    static const Ostrel::EnumNames& names() { return Quillon::backgroundTypes(); }
};

template <>
struct Ostrel::EnumNamesOf<Quillon::CanvasBackgroundFitType>
{
    static const Ostrel::EnumNames& names() { return Quillon::backgroundImageFitTypes(); }
};
