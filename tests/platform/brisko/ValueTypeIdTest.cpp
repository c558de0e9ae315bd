// The value type ids are a stored contract: each name keeps its number, written here independently.
#include "brisko/ValueTypeId.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

namespace Id = Brisko::ValueTypeId;

TEST(ValueTypeId, EveryNameKeepsItsStoredNumber)
{
    const struct {
        const char* name;
        uint32_t id;
        uint32_t stored;
    } cases[] = {
        {"None", Id::None, 0},
        {"Bool", Id::Bool, 1},
        {"Color", Id::Color, 2},
        {"Float", Id::Float, 3},
        {"Int32", Id::Int32, 9},
        {"Int64", Id::Int64, 11},
        {"Vector2i", Id::Vector2i, 16},
        {"Vector2f", Id::Vector2f, 17},
        {"UInt64", Id::UInt64, 34},
        {"Text", Id::Text, 35},
        {"UInt32", Id::UInt32, 47},
        {"ColorPMA", Id::ColorPMA, 48},
        {"Location2f", Id::Location2f, 49},
        {"Size2f", Id::Size2f, 50},
        {"Asset", Id::Asset, 51},
        {"Size2i", Id::Size2i, 52},
        {"BezierNode", Id::BezierNode, 53},
        {"ResourcePermissions", Id::ResourcePermissions, 0xFFFFFF},
        {"VectorFlag", Id::VectorFlag, 0x1000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.id, c.stored);
    }
}

TEST(ValueTypeId, VectorIdsAddTheFlagToTheElementId)
{
    const struct {
        uint32_t element;
        uint32_t stored;
    } cases[] = {{Id::Float, 0x1000003},    {Id::Int32, 0x1000009},    {Id::Int64, 0x100000B},
                 {Id::Vector2f, 0x1000011}, {Id::ColorPMA, 0x1000030}, {Id::BezierNode, 0x1000035}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        EXPECT_EQ(Id::vectorOf(c.element), c.stored);
    }
}

} // namespace
