#pragma once

#include "brisko/TypeRegistry.h"

#include <cstdint>
#include <string_view>

namespace Korrin {

// Turns the text cells of one node-table column into an attribute's serialised value. The value
// forms that the registry's own conversions and the store's composite conversions give are written
// straight from the cell's bytes; any other conversion, and any cell that is not plain ASCII, gets
// the value as the Qt driver would hand it over (a variant by column type), so every cell yields
// exactly the bytes of the registry's conversion. Chosen once per column; used on one thread.
class PsqlColumnDecoder {
public:
    // A column of PostgreSQL type columnType holding values of typeId (a vector type: its array text).
    PsqlColumnDecoder(const Brisko::TypeRegistry& registry, uint32_t typeId, uint32_t columnType);

    // Whether the registry converts the value (the element for a vector type).
    bool hasConversion() const { return bool(m_write); }

    // Simple type: appends the cell's value. Throws what the registry's conversion throws.
    void appendValue(std::string_view text, Brisko::BundleWriterCore& writer) const;

    // Vector type: what the array text gave. Skipped (shorter than its braces) adds no attribute;
    // Stopped (no braces) ends the reading of the node's attributes.
    struct Elements {
        enum Status { Skipped, Stopped, Read } status = Skipped;
        uint32_t count = 0;
    };
    Elements appendElements(std::string_view text, Brisko::BundleWriterCore& writer) const;

    // The value forms that are written without the driver's variant.
    enum class Form { Variant, Bool, Int32, Int64, Float, Text, Floats4, Floats2, Ints2, Long1, Floats9 };
    Form form() const { return m_form; }

private:
    // Writes one value or element in its form; false when only the variant path gives its bytes.
    bool appendDirect(std::string_view text, Brisko::BundleWriterCore& writer) const;
    // The driver's variant of a simple cell, by column type.
    QVariant cellVariant(std::string_view text) const;
    Elements appendElementsOfVariant(std::string_view text, Brisko::BundleWriterCore& writer) const;

    Brisko::TypeRegistry::VariantWriter m_write;
    uint32_t m_columnType = 0;
    bool m_vector = false;
    bool m_numericElements = false;
    Form m_form = Form::Variant;
};

} // namespace Korrin
