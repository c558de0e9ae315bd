/*
 * Answers value and name queries from an optional name table; without one, nothing is found and
 * values print as numbers.
 */
#include "ostrel/AttributeEnum.h"

namespace Ostrel {

bool AttributeEnum::hasValue(int32_t value) const
{
    if (!m_names)
        return false;
    for (const EnumNames::Pair& entry : m_names->names()) {
        if (entry.second == value)
            return true;
    }
    return false;
}

EnumNames::Lookup AttributeEnum::lookup(const QByteArray& lowerName) const
{
    if (!m_names)
        return {0, false};
    return m_names->valueOf(lowerName);
}

QString AttributeEnum::nameOrNumber(int32_t value) const
{
    const QByteArray name = m_names ? m_names->nameOf(value) : QByteArray();
    // An empty name counts as none, so the text is never empty.
    if (name.isEmpty())
        return QString::number(value);
    return QString::fromLatin1(name);
}

} // namespace Ostrel
