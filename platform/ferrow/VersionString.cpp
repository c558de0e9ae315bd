/*
 * Parses dotted version text into integers and orders versions by number, so 1.10 ranks above 1.9.
 */
#include "ferrow/VersionString.h"

#include <QStringList>

#include <algorithm>

namespace Ferrow {

VersionString::VersionString(const QString& text) : m_text(text)
{
    // Blank text leaves no components and therefore compares equal to 0.
    if (text.trimmed().isEmpty())
        return;
    for (const QString& part : text.trimmed().split(QLatin1Char('.')))
        m_components.push_back(part.trimmed().toInt()); // not a number: 0
}

std::strong_ordering VersionString::operator<=>(const VersionString& o) const
{
    // The shorter version is padded with zeros: 1.2 equals 1.2.0 and is less than 1.2.1.
    const size_t n = std::max(m_components.size(), o.m_components.size());
    for (size_t i = 0; i < n; ++i) {
        const int a = i < m_components.size() ? m_components[i] : 0;
        const int b = i < o.m_components.size() ? o.m_components[i] : 0;
        if (a != b)
            return a <=> b;
    }
    return std::strong_ordering::equal;
}

} // namespace Ferrow
