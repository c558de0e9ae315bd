#pragma once

#include <QString>

#include <compare>
#include <vector>

namespace Ferrow {

// A dotted version ("26.07.4"): components compared numerically, a missing component counts as 0.
// A component that is not a number counts as 0. Callers cut suffixes such as "-beta" first.
class VersionString {
public:
    VersionString() = default;
    VersionString(const QString& text);
    VersionString(const char* text) : VersionString(QString::fromUtf8(text)) {}

    // The text as given.
    const QString& str() const { return m_text; }
    const std::vector<int>& components() const { return m_components; }
    bool isEmpty() const { return m_text.isEmpty(); }

    std::strong_ordering operator<=>(const VersionString& o) const;
    bool operator==(const VersionString& o) const { return (*this <=> o) == 0; }

private:
    QString m_text;
    std::vector<int> m_components;
};

} // namespace Ferrow
