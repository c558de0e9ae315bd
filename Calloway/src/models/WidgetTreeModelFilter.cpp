/*
 * Decides whether an element's id and exact runtime type fall under a filter; an empty filter id
 * selects by type alone, any other must equal the element's id.
 */
#include "Calloway/models/WidgetTreeModelFilter.h"

#include "Calloway/rest/TypeRegistry.h"

namespace Calloway {

Filter::Filter() : m_type(sBadWidgetType) {}

Filter::Filter(std::type_index type) : m_type(type) {}

Filter::Filter(std::type_index type, QString id) : m_type(type), m_id(std::move(id)) {}

bool Filter::isAnyWidgetFilter() const
{
    return isTypeFilter() && m_type == sAnyWidgetType;
}

bool Filter::match(const QByteArray& elementId, std::type_index elementType) const
{
    const bool anyWidget = m_type == sAnyWidgetType;
    if (isTypeFilter()) {
        if (elementType == sAnnotationType)
            return anyWidget && m_includeAnnotations;
        return anyWidget || m_type == elementType;
    }
    // The id is cut at its first zero byte: "ab", zero, "x" compares as "ab".
    const int zero = elementId.indexOf('\0');
    if (QString::fromUtf8(zero < 0 ? elementId : elementId.left(zero)) != m_id)
        return false;
    return anyWidget || m_type == elementType;
}

} // namespace Calloway
