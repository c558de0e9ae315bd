#pragma once

#include "ostrel/AttributeEnum.h"
#include "ostrel/EnumNames.h"

#include <cstdint>

namespace Quillon {

// The shape of a connector line ("connector-type"); curves are the only shape.
enum class ConnectorType : int32_t { Curve = 0 };
// The tip at either end of a connector ("src-tip", "dst-tip").
enum class LineTip : int32_t { None = 0, SolidEquilateralTriangle = 1 };

// "curve".
const Ostrel::EnumNames& connectorTypes();
// "none", "solid-equilateral-triangle".
const Ostrel::EnumNames& lineTips();

} // namespace Quillon

template <>
struct Ostrel::EnumNamesOf<Quillon::ConnectorType>
{
    static const Ostrel::EnumNames& names() { return Quillon::connectorTypes(); }
};

template <>
struct Ostrel::EnumNamesOf<Quillon::LineTip>
{
    static const Ostrel::EnumNames& names() { return Quillon::lineTips(); }
};
