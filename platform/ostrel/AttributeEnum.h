#pragma once

#include "ostrel/EnumNames.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Ostrel {

// Specialise for an enumeration E with `static const EnumNames& names()` to give AttributeT<E> its table
// by default.
template <typename E>
struct EnumNamesOf;

// The name table and integer policy of an enumeration attribute. Not polymorphic.
class AttributeEnum
{
public:
    explicit AttributeEnum(const EnumNames* names) : m_names(names) {}

    const EnumNames* names() const { return m_names; }
    // Whether integers that no enumerator carries are accepted (false at construction).
    bool acceptsIntegers() const { return m_acceptsIntegers; }
    void setAcceptsIntegers(bool accepts) { m_acceptsIntegers = accepts; }

protected:
    // Whether an entry of the table carries the value.
    bool hasValue(int32_t value) const;
    // Exact match of an already lower-cased name.
    EnumNames::Lookup lookup(const QByteArray& lowerName) const;
    // The first name carrying the value, or the value in decimal when none does.
    QString nameOrNumber(int32_t value) const;

private:
    const EnumNames* m_names;
    bool m_acceptsIntegers = false;
};

} // namespace Ostrel
