#pragma once

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/ValueTypeId.h"

#include "ferrow/ColorPMA.h"
#include "glenmar/BezierNode.h"
#include "zephrin/Vector2T.h"

#include <cstdint>

namespace Brisko {

// The serialised form of one element of a vector attribute: the element's bytes exactly as they lie in
// memory, with no length, tag or padding (every size is a multiple of 4). A vector's bytes are its elements
// back to back; the element count travels beside them. Only the element types below have a form.
template <typename T>
struct VectorElementForm;

template <>
struct VectorElementForm<float>
{
    static constexpr uint32_t elementTypeId = ValueTypeId::Float;
};

template <>
struct VectorElementForm<int>
{
    static constexpr uint32_t elementTypeId = ValueTypeId::Int32;
};

template <>
struct VectorElementForm<long>
{
    static constexpr uint32_t elementTypeId = ValueTypeId::Int64;
};

template <>
struct VectorElementForm<Zephrin::Vector2T<float>>
{
    static constexpr uint32_t elementTypeId = ValueTypeId::Vector2f;
};

template <>
struct VectorElementForm<Ferrow::ColorPMA>
{
    static constexpr uint32_t elementTypeId = ValueTypeId::ColorPMA;
};

template <>
struct VectorElementForm<Glenmar::BezierNode>
{
    static constexpr uint32_t elementTypeId = ValueTypeId::BezierNode;
};

// Bytes one element of T takes.
template <typename T>
inline constexpr uint32_t vectorElementSize = uint32_t(sizeof(T));

// The type id of a vector attribute of T elements.
template <typename T>
inline constexpr uint32_t vectorTypeIdOf = ValueTypeId::vectorOf(VectorElementForm<T>::elementTypeId);

template <typename T>
void writeVectorElement(BundleWriterCore& writer, const T& element)
{
    static_assert(FixedSizeField<T>, "vector elements are fixed-size fields");
    writer.write(element);
}

// Reads one element; throws std::out_of_range "BundleReader::read # tried to read past the end" when fewer
// bytes are left, without moving the reader.
template <typename T>
T readVectorElement(BundleReaderCore& reader)
{
    static_assert(FixedSizeField<T>, "vector elements are fixed-size fields");
    return reader.template readFixed<T>();
}

} // namespace Brisko
