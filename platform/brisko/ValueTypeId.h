#pragma once

#include <cstdint>

namespace Brisko {

// The type ids of the built-in attribute value forms (value format 1). Stored documents (the JSON store,
// the PostgreSQL node tables, export files) and the wire carry these numbers, so none may ever change.
// Plain enumerators, since the ids travel as the uint32_t that registry and messages use for any id.
namespace ValueTypeId {

enum Id : uint32_t {
    None = 0,                        // the attribute's class has no registered form
    Bool = 1,                        // u32 0/1
    Color = 2,                       // Ferrow::Color, 4 × f32 straight
    Float = 3,                       // f32
    Int32 = 9,                       // int
    Int64 = 11,                      // long
    Vector2i = 16,                   // 2 × i32
    Vector2f = 17,                   // 2 × f32
    UInt64 = 34,                     // unsigned long, Ferrow::TimeStamp
    Text = 35,                       // QString as a UTF-8 byte string
    UInt32 = 47,                     // unsigned int, every enumeration attribute
    ColorPMA = 48,                   // Ferrow::ColorPMA, 4 × f32 premultiplied
    Location2f = 49,                 // 2 × f32 x, y
    Size2f = 50,                     // 2 × f32 w, h
    Asset = 51,                      // as Text: lower-case hex of the public hash
    Size2i = 52,                     // 2 × i32 w, h
    BezierNode = 53,                 // Glenmar::BezierNode, 9 × f32
    ResourcePermissions = 0xFFFFFF,  // the server's resource permissions attribute
    VectorFlag = 0x1000000,          // with an element id: a vector of those elements
};

// The id of a vector attribute whose elements have the form elementId.
constexpr uint32_t vectorOf(uint32_t elementId)
{
    return VectorFlag | elementId;
}

} // namespace ValueTypeId

} // namespace Brisko
