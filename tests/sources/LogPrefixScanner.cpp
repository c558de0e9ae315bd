/*
 * Checks that the function named at the start of a log text exists in the same C++ source, using
 * regular expressions and brace matching. The constructor does the reading in passes: it blanks
 * comments and literal contents while collecting the string literals, takes the prefixes from
 * those, then labels each opening brace by the text before it. Later queries search the blanked
 * text and ask scopesAt() which braces enclose a hit. A name in a comment or string, or a call
 * inside a function body, therefore does not count as a definition.
 */
#include "LogPrefixScanner.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace SourceTests {

namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// What a brace opens, read from the text since the statement before it.
struct BraceHead
{
    bool isNamespace = false;
    QString className;
};

// Tries the namespace pattern before the class pattern. A head that matches neither, such as that
// of a function or a loop, comes back with an empty name, which the constructor turns into
// Scope::Other.
BraceHead readHead(QString head)
{
    static const QRegularExpression preprocessor(QStringLiteral("^\\s*#[^\\n]*$"),
                                                 QRegularExpression::MultilineOption);
    static const QRegularExpression access(
        QStringLiteral("^\\s*(?:(?:public|protected|private)(?:\\s+(?:Q_SLOTS|slots))?\\s*:\\s*)+"));
    static const QRegularExpression namespaceHead(QStringLiteral("^\\s*(?:inline\\s+)?namespace\\b|^\\s*extern\\s*\"\""));
    // The last class key of the head, with no parenthesis after it (which a parameter's would have).
    static const QRegularExpression classHead(
        QStringLiteral("(?:^|[\\s>])(?:class|struct|union)\\s+(?:[A-Z_]+_EXPORT\\s+)?(\\w+)[^()]*$"));
    // Preprocessor lines end without a semicolon, so they are still part of the head. The
    // namespace pattern is anchored at the start and would miss "namespace A" behind an #include
    // line.
    head.remove(preprocessor);
    head.remove(access);
    BraceHead result;
    if (namespaceHead.match(head).hasMatch()) {
        result.isNamespace = true;
        // Only the innermost name is kept: "namespace A::B" gives B, and an unnamed namespace
        // gives an empty name.
        static const QRegularExpression name(QStringLiteral("namespace\\s+(?:\\w+::)*(\\w+)"));
        const auto named = name.match(head);
        result.className = named.hasMatch() ? named.captured(1) : QString();
        return result;
    }
    // An upper-case export macro is stepped over, so "class CORE_EXPORT Store : public Base<int>"
    // gives Store.
    const auto match = classHead.match(head);
    if (match.hasMatch())
        result.className = match.captured(1);
    return result;
}

} // namespace

LogPrefixScanner::LogPrefixScanner(const QString& source) : m_code(source)
{
    static const QRegularExpression prefix(QStringLiteral("^(?:BUG - )?((?:\\w+::)+~?\\w+) #"));
    std::vector<std::pair<int, QString>> literals;
    const int size = m_code.size();
    int i = 0;
    // Overwrites instead of deleting and leaves newlines alone, so a position in m_code is the
    // same position in the source.
    auto blank = [&](int from, int to) {
        for (int k = from; k < to; ++k)
            if (m_code[k] != QLatin1Char('\n'))
                m_code[k] = QLatin1Char(' ');
    };
    while (i < size) {
        const QChar c = m_code[i];
        if (c == QLatin1Char('/') && i + 1 < size && m_code[i + 1] == QLatin1Char('/')) {
            int end = m_code.indexOf(QLatin1Char('\n'), i);
            end = end < 0 ? size : end;
            blank(i, end);
            i = end;
        } else if (c == QLatin1Char('/') && i + 1 < size && m_code[i + 1] == QLatin1Char('*')) {
            int end = m_code.indexOf(QStringLiteral("*/"), i + 2);
            end = end < 0 ? size : end + 2;
            blank(i, end);
            i = end;
        } else if (c == QLatin1Char('"') && i > 0 && m_code[i - 1] == QLatin1Char('R')) {
            const int open = m_code.indexOf(QLatin1Char('('), i);
            // The closing mark repeats the raw string's delimiter: R"x( ends at )x", and a plain
            // )" inside it is content.
            const QString close = QLatin1Char(')') + m_code.mid(i + 1, open - i - 1) + QLatin1Char('"');
            int end = m_code.indexOf(close, open);
            end = end < 0 ? size : end + close.size();
            literals.emplace_back(i, m_code.mid(open + 1, end - close.size() - open - 1));
            blank(i + 1, end - 1);
            i = end;
        } else if (c == QLatin1Char('"') || (c == QLatin1Char('\'') && !(i > 0 && isWordChar(m_code[i - 1])))) {
            // An apostrophe after a word character does not get here: in 1'000 it separates digits
            // and opens no literal.
            int end = i + 1;
            while (end < size && m_code[end] != c && m_code[end] != QLatin1Char('\n'))
                end += m_code[end] == QLatin1Char('\\') ? 2 : 1;
            // Stepping over a backslash moves two characters and may pass the end of the text.
            end = std::min(end, size - 1);
            if (c == QLatin1Char('"'))
                literals.emplace_back(i, m_code.mid(i + 1, end - i - 1));
            blank(i + 1, end);
            i = end + 1;
        } else {
            ++i;
        }
    }

    for (const auto& [position, text] : literals) {
        const auto match = prefix.match(text);
        if (match.hasMatch())
            m_prefixes.push_back({match.captured(1), int(source.left(position).count(QLatin1Char('\n'))) + 1});
    }
    for (int k = 0; k < size; ++k)
        if (m_code[k] == QLatin1Char('{') || m_code[k] == QLatin1Char('}'))
            m_braces.emplace_back(k, Scope{Scope::Other, QString()});
    // A head runs from the previous brace, or from the last semicolon after it, up to the opening
    // brace. For "int a; class B {" it is " class B ". Closing braces keep the Scope::Other they
    // were created with, as scopesAt() reads the character itself.
    int statementStart = 0;
    for (auto& [position, scope] : m_braces) {
        if (m_code[position] == QLatin1Char('{')) {
            QString head = m_code.mid(statementStart, position - statementStart);
            const int lastEnd = head.lastIndexOf(QLatin1Char(';'));
            head = head.mid(lastEnd + 1);
            const BraceHead read = readHead(head);
            scope = Scope{read.isNamespace ? Scope::Namespace : read.className.isEmpty() ? Scope::Other : Scope::Class,
                          read.className};
        }
        statementStart = position + 1;
    }
}

// Replays the braces before the position as a stack, outermost first, so back() is the innermost
// open scope. This relies on m_braces being in text order. A closing brace with nothing open is
// ignored.
std::vector<LogPrefixScanner::Scope> LogPrefixScanner::scopesAt(int position) const
{
    std::vector<Scope> open;
    for (const auto& [at, scope] : m_braces) {
        if (at >= position)
            break;
        if (m_code[at] == QLatin1Char('{'))
            open.push_back(scope);
        else if (!open.empty())
            open.pop_back();
    }
    return open;
}

// Compares only the last two parts of the name: for Mail::Sender::send it looks for Sender and
// send. A name without "::" is never found.
bool LogPrefixScanner::definesFunction(const QString& qualifiedName) const
{
    const QStringList parts = qualifiedName.split(QStringLiteral("::"));
    if (parts.size() < 2)
        return false;
    const QString owner = QRegularExpression::escape(parts[parts.size() - 2]);
    const QString method = QRegularExpression::escape(parts.last());

    const QRegularExpression outOfLine(QStringLiteral("\\b%1(?:\\s*<[^;{}()]*>)?\\s*::\\s*%2\\s*\\(").arg(owner, method));
    for (auto it = outOfLine.globalMatch(m_code); it.hasNext();) {
        const auto scopes = scopesAt(it.next().capturedStart());
        // At global scope the list is empty and all_of holds. A call such as Store::load(1) within
        // a function has that function's Scope::Other around it and is passed over.
        if (std::all_of(scopes.begin(), scopes.end(), [](const Scope& s) { return s.kind == Scope::Namespace; }))
            return true;
    }
    // The lookbehind rejects longer names, qualified names and member calls: a search for load
    // skips reload(, Cache::load(, x.load( and p->load(. The tilde keeps a destructor from passing
    // for the constructor.
    const QRegularExpression inBody(QStringLiteral("(?<![\\w:.>~])%1\\s*\\(").arg(method));
    for (auto it = inBody.globalMatch(m_code); it.hasNext();) {
        const auto scopes = scopesAt(it.next().capturedStart());
        if (!scopes.empty() && scopes.back().kind != Scope::Other && scopes.back().name == parts[parts.size() - 2]
            && std::none_of(scopes.begin(), scopes.end(), [](const Scope& s) { return s.kind == Scope::Other; }))
            return true;
    }
    return false;
}

// A prefix used in several literals is reported once for each, with its own line.
std::vector<LogPrefix> LogPrefixScanner::stalePrefixes() const
{
    std::vector<LogPrefix> stale;
    for (const LogPrefix& p : m_prefixes)
        if (!definesFunction(p.name))
            stale.push_back(p);
    return stale;
}

} // namespace SourceTests
