/*
 * Turns a definition file into node types, one line at a time. Directive lines leave pending
 * values behind, which the next table or attribute line picks up. A table's first line opens the
 * current definition, attribute lines fill it, and its closing line adds the inherited attributes
 * and hands it to the shared set of types. Includes are read on the spot by a nested parser that
 * writes to the same set, so an included type can serve as a parent further down. Types added
 * before a failing line stay in the set.
 */
#include "documents/ServerNodeTypeParserPSQL.h"

#include "sql/SqlTableNames.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerNodeTypeDefinition.h"

#include "brisko/ValueTypeId.h"
#include "ferrow/Trace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <optional>

namespace Korrin {

namespace {

using namespace Brisko::ValueTypeId;

// The type words of a definition file and the value type id each one gives.
std::optional<uint32_t> typeIdOfWord(const QByteArray& word)
{
    // Words must match exactly, brackets and case included. The element type is not always that of
    // the single word: "color" gives Color, but "color[]" a vector of ColorPMA.
    static const struct {
        const char* word;
        uint32_t id;
    } kWords[] = {
        {"boolean", Bool},
        {"color", Color},
        {"real", Float},
        {"integer", Int32},
        {"bigint", Int64},
        {"vector2i", Vector2i},
        {"vector2f", Vector2f},
        {"text", Text},
        {"location2f", Location2f},
        {"sizef", Size2f},
        {"asset", Asset},
        {"sizei", Size2i},
        {"real[]", vectorOf(Float)},
        {"integer[]", vectorOf(Int32)},
        {"bigint[]", vectorOf(Int64)},
        {"vector2f[]", vectorOf(Vector2f)},
        {"color[]", vectorOf(ColorPMA)},
        {"bezier_node[]", vectorOf(BezierNode)},
    };
    for (const auto& entry : kWords) {
        if (word == entry.word)
            return entry.id;
    }
    return std::nullopt;
}

// A closing parenthesis is not among these, so "text)" is read as one word and matches no type.
bool isTerminator(QChar c)
{
    return c.isSpace() || c == QLatin1Char('(') || c == QLatin1Char(',');
}

// The state of reading one file; an included file is read with a state of its own.
class FileParser
{
public:
    FileParser(ServerDocumentNodeTypes& types, const QString& path, QStringList& openFiles)
        : m_types(types), m_path(path), m_pathUtf8(path.toUtf8()), m_openFiles(openFiles)
    {
    }

    bool parse();

private:
    // Each returns false when the line fails the file.
    bool handleLine(const QString& line);
    bool include(const QString& name);
    bool versionDirective(const QString& text);
    bool tableStart(const QString& line);
    bool attributeLine(const QString& line);
    bool tableEnd(const QString& line);
    bool fail(const char* format);
    // The name doubles as the open flag: tableStart refuses an empty one, and clearing the
    // definition closes the table.
    bool tableOpen() const { return !m_current.name.isEmpty(); }

    ServerDocumentNodeTypes& m_types;
    const QString m_path;
    const QByteArray m_pathUtf8;
    // One list shared by the whole chain of nested parsers, holding the canonical paths of the
    // files now being read.
    QStringList& m_openFiles;

    ServerNodeTypeDefinition m_current;
    // The pending values wait here for the line they apply to. An included file starts with its
    // own defaults and passes none back.
    QByteArray m_pendingModule;
    int32_t m_pendingVersion = 0;
    bool m_pendingReadOnly = false;
    bool m_pendingTransient = false;
    bool m_pendingNotPersistent = false;
    int m_line = 1;
    // Counts this file's tables only, not those of its includes.
    int m_completedTables = 0;
};

bool FileParser::parse()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The canonical path resolves links and "..", so a file reached by two spellings is still
    // recognised as the same one.
    const QString canonical = QFileInfo(file).canonicalFilePath();
    if (m_openFiles.contains(canonical)) {
        Ferrow::Trace::error("ServerNodeTypeParserPSQL::parse # Include cycle through %s", m_pathUtf8.constData());
        return false;
    }
    // The first file sees an empty list, so 32 levels of includes below it pass and the 33rd
    // fails.
    if (m_openFiles.size() > ServerNodeTypeParserPSQL::kMaxIncludeDepth) {
        Ferrow::Trace::error("ServerNodeTypeParserPSQL::parse # Includes nested too deeply at %s",
                             m_pathUtf8.constData());
        return false;
    }
    m_openFiles.append(canonical);
    bool ok = true;
    while (ok && !file.atEnd()) {
        // Trimming indentation and the line end lets handleLine test the start of the line
        // directly.
        const QString line = QString::fromUtf8(file.readLine()).simplified();
        ok = handleLine(line);
        // Counted only after success, so that a logged error names the line that failed.
        if (ok)
            ++m_line;
    }
    // Removed on failure too, and once removed the file may be met again without counting as a
    // cycle.
    m_openFiles.removeLast();
    return ok && m_completedTables > 0;
}

// Directives are tested first and so work inside an open table as well. Outside a table other
// lines are skipped, but inside one even an empty line goes to attributeLine, which fails it.
bool FileParser::handleLine(const QString& line)
{
    if (line.startsWith(QLatin1String("#include ")))
        return include(line.mid(9));
    if (line.startsWith(QLatin1String("#version ")))
        return versionDirective(line.mid(9));
    if (line.startsWith(QLatin1String("#readonly"))) {
        m_pendingReadOnly = true;
        return true;
    }
    if (line.startsWith(QLatin1String("#transient"))) {
        m_pendingTransient = true;
        return true;
    }
    if (line.startsWith(QLatin1String("#not-persistent"))) {
        m_pendingNotPersistent = true;
        return true;
    }
    if (line.contains(QLatin1String("CREATE TABLE ")))
        return tableStart(line);
    if (!tableOpen())
        return true;
    if (line.startsWith(QLatin1Char(')')))
        return tableEnd(line);
    return attributeLine(line);
}

// The format must hold exactly one %d, for the line number.
bool FileParser::fail(const char* format)
{
    Ferrow::Trace::error(format, m_line);
    return false;
}

bool FileParser::include(const QString& name)
{
    // The name is relative to the including file's folder, not to the working directory, and is
    // taken as written, so quotes would become part of it.
    const QString path = QFileInfo(m_path).absoluteDir().absolutePath() + QLatin1Char('/') + name;
    // False also comes back when the included file completes no table of its own, which then fails
    // the including file.
    return FileParser(m_types, path, m_openFiles).parse();
}

bool FileParser::versionDirective(const QString& text)
{
    // "#version base,3" gives module "base" and version 3. Empty parts are kept, so "base," still
    // has two parts and fails at the number instead.
    const QStringList parts = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (parts.size() != 2) {
        Ferrow::Trace::error("Wrong format of #version tag in file %s line %d", m_pathUtf8.constData(), m_line);
        return false;
    }
    const QString number = parts[1].trimmed();
    bool ok = false;
    const int version = number.toInt(&ok, 10);
    if (!ok) {
        Ferrow::Trace::error("Wrong format of #version tag in file %s line %d.  Module version %s can't be converted to int",
                             m_pathUtf8.constData(), m_line, number.toUtf8().constData());
        return false;
    }
    m_pendingModule = parts[0].trimmed().toUtf8();
    m_pendingVersion = version;
    return true;
}

bool FileParser::tableStart(const QString& line)
{
    // Attributes left here mean that the previous table never reached its closing line.
    if (!m_current.attributes.isEmpty())
        return fail("ServerNodeTypeParserPSQL::parse # new table found, but current is not empty, line %d");
    int end = 0;
    // handleLine has already found the words, so indexOf cannot give -1; 13 is their length with
    // the trailing space.
    const int start = line.indexOf(QLatin1String("CREATE TABLE ")) + 13;
    QByteArray name = ServerNodeTypeParserPSQL::scanString(line, start, end).toUtf8();
    SqlTableNames::depluralize(name);
    if (name.isEmpty())
        return fail("ServerNodeTypeParserPSQL::parse # new table without name, line %d");
    m_current.name = name;
    m_current.module = m_pendingModule;
    m_current.version = m_pendingVersion;
    m_current.transient = m_pendingTransient;
    // Reset so that the table's module and version do not pass to its first attribute. Pending
    // read-only and not-persistent marks are left alone and do reach that attribute.
    m_pendingModule.clear();
    m_pendingVersion = 0;
    m_pendingTransient = false;
    return true;
}

bool FileParser::attributeLine(const QString& line)
{
    int nameEnd = 0;
    int typeEnd = 0;
    // For "font_size integer," the first scan gives "font_size" and stops at 9. The second starts
    // on that space and gives " integer", which is why the tokens are simplified. The name is
    // stored as "font-size", and text after the type word is not looked at.
    QByteArray name = ServerNodeTypeParserPSQL::scanString(line, 0, nameEnd).simplified().toUtf8();
    const QByteArray word = ServerNodeTypeParserPSQL::scanString(line, nameEnd, typeEnd).simplified().toUtf8();

    ServerAttributeTypeDefinition attribute;
    attribute.module = m_pendingModule;
    attribute.version = m_pendingVersion;
    attribute.readOnly = m_pendingReadOnly;
    attribute.persistent = !m_pendingNotPersistent;
    m_pendingModule.clear();
    name.replace('_', '-');
    attribute.name = name;

    if (name.isEmpty() || word.isEmpty()) {
        Ferrow::Trace::error("ServerNodeTypeParserPSQL::parse # Could not parse attribute (%s), line %d",
                             line.toUtf8().constData(), m_line);
        return false;
    }
    const std::optional<uint32_t> typeId = typeIdOfWord(word);
    if (!typeId) {
        Ferrow::Trace::error("ServerNodeTypeParserPSQL::parse # Unknown type \"%s\", line %d", word.constData(), m_line);
        return false;
    }
    attribute.typeId = *typeId;
    if (!m_current.addAttribute(attribute)) {
        Ferrow::Trace::error("ServerNodeTypeParserPSQL::parse # Could not add attribute %s, line %d", name.constData(),
                             m_line);
        return false;
    }
    // These marks hold for one attribute; the next one needs its own directives.
    m_pendingReadOnly = false;
    m_pendingNotPersistent = false;
    m_pendingVersion = 0;
    return true;
}

bool FileParser::tableEnd(const QString& line)
{
    const int inherits = line.indexOf(QLatin1String("INHERITS"));
    if (inherits < 0)
        return fail("ServerNodeTypeParserPSQL::parse # Bad end of table, line %d");
    // The search starts past the 8 letters of INHERITS. In ") INHERITS (nodes);" the parentheses
    // are at 11 and 17, so the 5 characters between them are taken.
    const int open = line.indexOf(QLatin1Char('('), inherits + 8);
    if (open < 0)
        return fail("ServerNodeTypeParserPSQL::parse # Bad start of inheritance, line %d");
    const int close = line.indexOf(QLatin1Char(')'), open + 1);
    if (close < 0)
        return fail("ServerNodeTypeParserPSQL::parse # Bad end of inheritance, line %d");
    QByteArray parent = line.mid(open + 1, close - open - 1).simplified().toUtf8();
    SqlTableNames::depluralize(parent);
    if (parent.isEmpty())
        return fail("ServerNodeTypeParserPSQL::parse # Empty inheritance, line %d");
    // "node" is the root: it is not looked up and brings no attributes. Any other parent must
    // already be in the set, from an earlier table or include.
    if (parent != "node") {
        const ServerNodeTypeDefinition* parentType = m_types.findType(parent);
        if (!parentType) {
            Ferrow::Trace::error("ServerNodeTypeParserPSQL::parse # Cannot inherit from nonexistent %s, line %d",
                                 parent.constData(), m_line);
            return false;
        }
        // Runs after the table's own attributes are in, so one that repeats an inherited name
        // fails the file.
        if (!m_current.addAttributesFrom(*parentType)) {
            Ferrow::Trace::error("ServerNodeTypeParserPSQL::parse # Cannot inherit attributes from %s, line %d",
                                 parent.constData(), m_line);
            return false;
        }
    }
    if (!m_types.addType(m_current)) {
        Ferrow::Trace::error("ServerNodeTypeParserPSQL::parse # Could not add node type %s, line %d",
                             m_current.name.constData(), m_line);
        return false;
    }
    ++m_completedTables;
    // Ends the table. The transient mark survives this, but tableStart sets it anew for each
    // table.
    m_current.clear();
    return true;
}

} // namespace

bool ServerNodeTypeParserPSQL::parse(ServerDocumentNodeTypes& types, const QString& path)
{
    QStringList openFiles;
    return FileParser(types, path, openFiles).parse();
}

QString ServerNodeTypeParserPSQL::scanString(const QString& text, int start, int& end)
{
    QString token;
    int i = start;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        // A terminator met while the token is empty is collected, so scanning "(a b" from 0 gives
        // "(a" with end at 2.
        if (isTerminator(c) && !token.isEmpty())
            break;
        token.append(c);
    }
    end = i;
    return token;
}

} // namespace Korrin
