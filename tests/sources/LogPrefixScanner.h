#pragma once

#include <QString>

#include <vector>

namespace SourceTests {

// A log text's "Class::method #" prefix and the line of the source file it stands on.
struct LogPrefix
{
    QString name;
    int line = 0;
};

// Reads C++ source text: the log prefixes its string literals begin with ("Class::method # ..." or
// "BUG - Class::method # ..."), and whether the text defines a function of that name, out of line at
// namespace scope or inline in the body of the class (or namespace) it names.
class LogPrefixScanner
{
public:
    explicit LogPrefixScanner(const QString& source);

    const std::vector<LogPrefix>& prefixes() const { return m_prefixes; }
    bool definesFunction(const QString& qualifiedName) const;
    // The prefixes whose function this text does not define.
    std::vector<LogPrefix> stalePrefixes() const;

private:
    // What opened a brace: a namespace (or extern "C"), a class body named by the string, or anything else.
    struct Scope
    {
        enum Kind { Namespace, Class, Other } kind;
        QString name;
    };
    std::vector<Scope> scopesAt(int position) const;

    QString m_code; // the source with comments and the contents of literals blanked out
    std::vector<std::pair<int, Scope>> m_braces; // each brace's position, with the scope an opening one begins
    std::vector<LogPrefix> m_prefixes;
};

} // namespace SourceTests
