#pragma once

#include <QString>

namespace Korrin {

class ServerDocumentNodeTypes;

// Reads one node type definition file: SQL table definitions ("CREATE TABLE ... ( ... ) INHERITS
// (...);") with directive lines "#include", "#version module,n", "#readonly", "#transient" and
// "#not-persistent". The first bad line fails the whole file with a logged error naming its line.
class ServerNodeTypeParserPSQL
{
public:
    // Adds the file's node types to types as their tables complete; true when the file itself
    // completed at least one table. A caller that gets false discards types.
    static bool parse(ServerDocumentNodeTypes& types, const QString& path);

    // Collects one token from start: white space, "(" and "," end a non-empty token and start an
    // empty one. end is set to the index of the character that ended it, or to the text's length.
    static QString scanString(const QString& text, int start, int& end);

    // Includes may nest this deep; deeper nesting fails the parse.
    static constexpr int kMaxIncludeDepth = 32;
};

} // namespace Korrin
