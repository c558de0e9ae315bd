#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace Korrin {

// The text form of PostgreSQL arrays: "{" elements "}", as the node tables' array columns hold them.
class PsqlArrayText {
public:
    // Every element double-quoted (a backslash before a double quote or backslash inside), no blanks:
    // {"(1,2)","(3,4)"}; no elements give {}.
    static QString literal(const QStringList& elements);
    // The element texts of an array the database wrote; null when the text lacks its braces.
    // Numeric arrays are split at every ","; other elements are the double-quoted texts, with the
    // database's backslash escapes undone, and an element still open at the end is dropped.
    static std::optional<QStringList> elements(const QString& text, bool numeric);
};

} // namespace Korrin
