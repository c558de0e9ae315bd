/*
 * Writes small SQL-like files to a temporary directory, runs the node type parser or the directory
 * loader on them, and checks the resulting types together with the error lines in the trace. The
 * fixture's parse helper stores the text as doc.sql, captures the trace while the parser runs, and
 * returns the parser's result with the errors beside it. Include files are written first under
 * their own names, so that doc.sql can refer to them. The loader tests use the same directory,
 * where file names decide the names of the document types and which file wins. One test needs no
 * file and calls the token scanner directly.
 */
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerDocumentTypes.h"
#include "documents/ServerNodeTypeParserPSQL.h"

#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace {

using Korrin::ServerDocumentNodeTypes;
using Korrin::ServerDocumentTypes;
using Korrin::ServerNodeTypeParserPSQL;
using TestSupport::TraceCapture;

// GoogleTest builds a new fixture for each test, so each one starts with an empty directory and
// can't see files from another.
class ParserTest : public ::testing::Test
{
protected:
    // The QFile closes when it goes out of scope, which flushes the text, so the file is complete
    // once this returns. Opening with WriteOnly truncates, so writing the same name again replaces
    // the earlier text.
    QString write(const QString& fileName, const QByteArray& text)
    {
        const QString path = m_dir.path() + QLatin1Char('/') + fileName;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    // Parses text as one file; the error lines written meanwhile go to errors.
    bool parse(const QByteArray& text, ServerDocumentNodeTypes& types, std::vector<QByteArray>& errors)
    {
        // The fixed name means that a second parse in one test overwrites the first text, while
        // include files written earlier stay beside it. The tests for messages and for
        // self-inclusion rely on this name.
        const QString path = write(QStringLiteral("doc.sql"), text);
        // Must exist before the parser runs, or its messages would be missed. As errors is
        // assigned and not appended to, a caller that parses twice sees just the lines of the
        // latest call.
        TraceCapture capture;
        const bool ok = ServerNodeTypeParserPSQL::parse(types, path);
        errors = capture.lines(Ferrow::Trace::Error);
        return ok;
    }

    QTemporaryDir m_dir;
};

const QByteArray kNote = "CREATE TABLE notes (\n  title text,\n) INHERITS (nodes);\n";

TEST_F(ParserTest, ATableDefinesANodeTypeWithItsAttributes)
{
    ServerDocumentNodeTypes types("qv-brevia");
    std::vector<QByteArray> errors;
    // The words NOT NULL after the type are accepted and change nothing that is checked here.
    ASSERT_TRUE(parse("CREATE TABLE canvas_documents (\n  background_color color,\n  x_pos real NOT NULL,\n) INHERITS (nodes);\n",
                      types, errors));
    EXPECT_TRUE(errors.empty());
    // The type is named by the singular of the table name and keeps its underscore, while
    // underscores in attribute names become hyphens: canvas_documents gives canvas_document, but
    // x_pos gives x-pos.
    const Korrin::ServerNodeTypeDefinition& type = types.type("canvas_document");
    ASSERT_EQ(type.attributes.size(), 2);
    EXPECT_EQ(type.attributes[0].name, "background-color");
    EXPECT_EQ(type.attributes[0].typeId, 2u);
    EXPECT_EQ(type.attributes[1].name, "x-pos");
    EXPECT_EQ(type.attributes[1].typeId, 3u);
    // These are the defaults when no directive precedes the attribute.
    EXPECT_TRUE(type.attributes[0].persistent);
    EXPECT_FALSE(type.attributes[0].readOnly);
}

TEST_F(ParserTest, EveryTypeWordGivesItsTypeId)
{
    // An array's id can't be computed from the id of its element word. For real it looks so, with
    // 3 and 0x1000003, but color is 2 while color[] is 0x1000030. A new word therefore needs its
    // own entry for each form.
    const std::vector<std::pair<QByteArray, uint32_t>> words = {
        {"boolean", 1},           {"color", 2},           {"real", 3},
        {"integer", 9},           {"bigint", 11},         {"vector2i", 16},
        {"vector2f", 17},         {"text", 35},           {"location2f", 49},
        {"sizef", 50},            {"asset", 51},          {"sizei", 52},
        {"real[]", 0x1000003},    {"integer[]", 0x1000009}, {"bigint[]", 0x100000B},
        {"vector2f[]", 0x1000011}, {"color[]", 0x1000030}, {"bezier_node[]", 0x1000035},
    };
    for (const auto& [word, id] : words) {
        // The table name is the same in each round, and a second type called item in one object
        // would be refused as a duplicate.
        ServerDocumentNodeTypes types("d");
        std::vector<QByteArray> errors;
        ASSERT_TRUE(parse("CREATE TABLE items (\n value " + word + ",\n) INHERITS (nodes);\n", types, errors)) << word.constData();
        EXPECT_EQ(types.type("item").attributes[0].typeId, id) << word.constData();
    }
}

TEST_F(ParserTest, ParenthesesAndSpacesEndTheTableName)
{
    ServerDocumentNodeTypes types("d");
    std::vector<QByteArray> errors;
    // Covers a name that touches its parenthesis, runs of spaces around the words, tables without
    // attributes, and a last attribute with no comma after it.
    ASSERT_TRUE(parse("CREATE TABLE notes(\n title text\n) INHERITS (nodes);\n"
                      "CREATE   TABLE   server_index_folders   (\n) INHERITS (nodes);\n"
                      "CREATE TABLE shared_canvases (\n) INHERITS (nodes);\n",
                      types, errors));
    EXPECT_NE(types.findType("note"), nullptr);
    EXPECT_NE(types.findType("server_index_folder"), nullptr);
    // Here the plural loses two letters, where notes loses one, so the singular is not just the
    // name without its last letter.
    EXPECT_NE(types.findType("shared_canvas"), nullptr);
}

// Each bad file fails with one message naming the line that failed.
TEST_F(ParserTest, LinesOutsideTheGrammarFailTheFileWithTheirMessage)
{
    // Pairs of file text and complete message. Type words are case-sensitive, so REAL is unknown,
    // and a parenthesis ends the word, so varchar(255) is reported as varchar. Inside a table a
    // blank line or an SQL comment is read as an attribute: in "-- the title" the dashes pass as
    // the name and "the" fails as the type.
    const std::vector<std::pair<QByteArray, QByteArray>> cases = {
        {"CREATE TABLE notes (\n x_pos REAL,\n) INHERITS (nodes);\n",
         "ServerNodeTypeParserPSQL::parse # Unknown type \"REAL\", line 2"},
        {"CREATE TABLE notes (\n name varchar(255),\n) INHERITS (nodes);\n",
         "ServerNodeTypeParserPSQL::parse # Unknown type \"varchar\", line 2"},
        {"CREATE TABLE notes (\n\n) INHERITS (nodes);\n",
         "ServerNodeTypeParserPSQL::parse # Could not parse attribute (), line 2"},
        {"CREATE TABLE notes (\n -- the title\n) INHERITS (nodes);\n",
         "ServerNodeTypeParserPSQL::parse # Unknown type \"the\", line 2"},
        {"CREATE TABLE notes (\n title\n) INHERITS (nodes);\n",
         "ServerNodeTypeParserPSQL::parse # Could not parse attribute (title), line 2"},
        {"CREATE TABLE notes (\n title text,\n title integer,\n) INHERITS (nodes);\n",
         "ServerNodeTypeParserPSQL::parse # Could not add attribute title, line 3"},
        {"CREATE TABLE notes (\n title text,\n)\n", "ServerNodeTypeParserPSQL::parse # Bad end of table, line 3"},
        {"CREATE TABLE notes (\n title text,\n) INHERITS nodes;\n",
         "ServerNodeTypeParserPSQL::parse # Bad start of inheritance, line 3"},
        {"CREATE TABLE notes (\n title text,\n) INHERITS (nodes;\n",
         "ServerNodeTypeParserPSQL::parse # Bad end of inheritance, line 3"},
        {"CREATE TABLE notes (\n title text,\n) INHERITS ( );\n", "ServerNodeTypeParserPSQL::parse # Empty inheritance, line 3"},
        {"CREATE TABLE notes (\n title text,\n) INHERITS (a, b);\n",
         "ServerNodeTypeParserPSQL::parse # Cannot inherit from nonexistent a, b, line 3"},
        {kNote + "CREATE TABLE sticky_notes (\n title text,\n) INHERITS (notes);\n",
         "ServerNodeTypeParserPSQL::parse # Cannot inherit attributes from note, line 6"},
        {kNote + kNote, "ServerNodeTypeParserPSQL::parse # Could not add node type note, line 6"},
        {"CREATE TABLE notes (\n title text,\nCREATE TABLE others (\n) INHERITS (nodes);\n",
         "ServerNodeTypeParserPSQL::parse # new table found, but current is not empty, line 3"},
        {"CREATE TABLE s (\n) INHERITS (nodes);\n", "ServerNodeTypeParserPSQL::parse # new table without name, line 1"},
        {"-- first\n\n#version m\n" + kNote, "Wrong format of #version tag in file %1 line 3"},
        {"#version a,b,c\n" + kNote, "Wrong format of #version tag in file %1 line 1"},
        {"#version m,x\n" + kNote,
         "Wrong format of #version tag in file %1 line 1.  Module version x can't be converted to int"},
    };
    for (const auto& [text, message] : cases) {
        // A new object per case keeps types from one bad file out of the next, where they could
        // cause a duplicate error instead of the expected one.
        ServerDocumentNodeTypes types("d");
        std::vector<QByteArray> errors;
        EXPECT_FALSE(parse(text, types, errors)) << text.constData();
        QByteArray expected = message;
        // The directory differs from run to run, so the path can't be part of the table. Messages
        // without %1 pass through unchanged.
        expected.replace("%1", (m_dir.path() + QStringLiteral("/doc.sql")).toUtf8());
        // Comparing the whole vector also proves that there is exactly one error line, so nothing
        // further is reported after the first failure.
        EXPECT_EQ(errors, std::vector<QByteArray>{expected}) << text.constData();
    }
}

TEST_F(ParserTest, TextOutsideTablesIsIgnored)
{
    ServerDocumentNodeTypes types("d");
    std::vector<QByteArray> errors;
    // kNote is in the text because a file without a complete table of its own fails, even when
    // nothing in it is wrong.
    EXPECT_TRUE(parse("-- a comment\n\nsome prose ( with, words\n" + kNote + "\n-- trailing\n", types, errors));
    EXPECT_TRUE(errors.empty());
}

TEST_F(ParserTest, DirectivesWaitForTheLineThatTakesThem)
{
    ServerDocumentNodeTypes types("d");
    std::vector<QByteArray> errors;
    // A directive stays pending until something that can use it comes along. The table takes
    // "#version shapes, 3" but leaves #readonly, which goes to the attribute first. Of the three
    // directives before second, that attribute takes #not-persistent and "#version m2,7", while
    // #transient passes over the remaining attributes and waits for the next table.
    ASSERT_TRUE(parse("#readonly\n"
                      "#version shapes, 3\n"
                      "CREATE TABLE notes (\n"
                      " first text,\n"
                      " #transient\n"
                      " #not-persistent trailing words are ignored\n"
                      " #version m2,7\n"
                      " second integer,\n"
                      " third integer,\n"
                      ") INHERITS (nodes);\n"
                      "CREATE TABLE markers (\n"
                      ") INHERITS (nodes);\n",
                      types, errors))
        << errors.size();
    const Korrin::ServerNodeTypeDefinition& note = types.type("note");
    EXPECT_EQ(note.module, "shapes");
    EXPECT_EQ(note.version, 3);
    // #transient stands inside this table, after the line that would have taken it, so it marks
    // marker instead.
    EXPECT_FALSE(note.transient);
    ASSERT_EQ(note.attributes.size(), 3);
    EXPECT_TRUE(note.attributes[0].readOnly);
    // The version above the table was used up by the table and does not carry over to its
    // attributes.
    EXPECT_TRUE(note.attributes[0].module.isEmpty());
    EXPECT_TRUE(note.attributes[0].persistent);
    EXPECT_FALSE(note.attributes[1].persistent);
    EXPECT_EQ(note.attributes[1].module, "m2");
    EXPECT_EQ(note.attributes[1].version, 7);
    EXPECT_FALSE(note.attributes[1].readOnly);
    // A directive serves one attribute: third follows second directly and is back at the defaults.
    EXPECT_TRUE(note.attributes[2].persistent);
    EXPECT_TRUE(note.attributes[2].module.isEmpty());
    EXPECT_EQ(note.attributes[2].version, 0);
    EXPECT_TRUE(types.type("marker").transient);
}

TEST_F(ParserTest, ChildTablesInheritTheParentsAttributesAfterTheirOwn)
{
    ServerDocumentNodeTypes types("d");
    std::vector<QByteArray> errors;
    // INHERITS names the parent by its table name, notes, although the type is stored as note. The
    // parent must be defined before the child; nodes is accepted without a table in the text that
    // defines it.
    ASSERT_TRUE(parse(kNote + "CREATE TABLE sticky_notes (\n color color,\n) INHERITS (notes);\n", types, errors));
    const Korrin::ServerNodeTypeDefinition& sticky = types.type("sticky_note");
    ASSERT_EQ(sticky.attributes.size(), 2);
    EXPECT_EQ(sticky.attributes[0].name, "color");
    // The flag tells the table's own attributes from those copied from the parent, which follow
    // them.
    EXPECT_FALSE(sticky.attributes[0].inherited);
    EXPECT_EQ(sticky.attributes[1].name, "title");
    EXPECT_TRUE(sticky.attributes[1].inherited);
}

TEST_F(ParserTest, AnUnfinishedLastTableIsDroppedSilently)
{
    ServerDocumentNodeTypes types("d");
    std::vector<QByteArray> errors;
    // A table becomes a type at its closing line. The text ends before that line, so others is
    // dropped, and the result is still true because note was completed.
    EXPECT_TRUE(parse(kNote + "CREATE TABLE others (\n x text,\n", types, errors));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(types.findType("other"), nullptr);
    // The same unfinished table alone leaves the file without a type, and the parse fails. That
    // types was already filled by the call before does not help.
    EXPECT_FALSE(parse("CREATE TABLE others (\n x text,\n", types, errors));
}

TEST_F(ParserTest, IncludedTypesCanBeInheritedButDoNotCountForTheIncludingFile)
{
    // The directive gives a bare file name, and the file is found in the directory of the
    // including file.
    write(QStringLiteral("base.inc"), kNote);
    ServerDocumentNodeTypes types("d");
    std::vector<QByteArray> errors;
    // The include itself succeeds, but its note does not count as a type of doc.sql, so the result
    // is false with no message.
    EXPECT_FALSE(parse("#include base.inc\n", types, errors));
    EXPECT_TRUE(errors.empty());

    // A new object, so that whatever the failed parse left in types can't affect this one.
    ServerDocumentNodeTypes derived("d");
    ASSERT_TRUE(parse("#include base.inc\nCREATE TABLE sticky_notes (\n) INHERITS (notes);\n", derived, errors));
    EXPECT_EQ(derived.type("sticky_note").attributes.size(), 1);
    // The included note is defined first yet listed second, so callers can't take this list for
    // the order of definition.
    EXPECT_EQ(derived.typeNames(), (QList<QByteArray>{"sticky_note", "note"}));
}

TEST_F(ParserTest, AFailingOrMissingIncludeFailsTheIncludingFile)
{
    write(QStringLiteral("bad.inc"), "CREATE TABLE notes (\n x REAL,\n) INHERITS (nodes);\n");
    ServerDocumentNodeTypes types("d");
    std::vector<QByteArray> errors;
    // The rest of the text is valid, so the failure comes from the include. The one error is the
    // included file's own; the including file adds none.
    EXPECT_FALSE(parse("#include bad.inc\n" + kNote, types, errors));
    EXPECT_EQ(errors.size(), 1u);
    // A missing include is as silent as an unreadable main file, and the false result is the sole
    // sign of it.
    EXPECT_FALSE(parse("#include missing.inc\n" + kNote, types, errors));
    EXPECT_TRUE(errors.empty());
}

TEST_F(ParserTest, IncludeCyclesFailInsteadOfRecursingForEver)
{
    write(QStringLiteral("a.inc"), "#include b.inc\n" + kNote);
    write(QStringLiteral("b.inc"), "#include a.inc\n" + kNote);
    ServerDocumentNodeTypes types("d");
    std::vector<QByteArray> errors;
    // The chain runs from doc.sql to a.inc to b.inc and back to a.inc, which is still being
    // parsed. The cycle is reported once, and the files further up fail without adding a line.
    EXPECT_FALSE(parse("#include a.inc\n" + kNote, types, errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].startsWith("ServerNodeTypeParserPSQL::parse # Include cycle through ")) << errors[0].constData();

    ServerDocumentNodeTypes self("d");
    // The file passed to the parser is part of the chain too, so including itself directly is also
    // a cycle.
    EXPECT_FALSE(parse("#include doc.sql\n" + kNote, self, errors));
}

TEST_F(ParserTest, AnUnreadableFileFailsWithoutAMessage)
{
    ServerDocumentNodeTypes types("d");
    TraceCapture capture;
    // Calls the parser directly because the fixture's helper would create the file first.
    EXPECT_FALSE(ServerNodeTypeParserPSQL::parse(types, m_dir.path() + QStringLiteral("/none.sql")));
    EXPECT_TRUE(capture.lines(Ferrow::Trace::Error).empty());
}

TEST(ServerNodeTypeParserScan, TerminatorsEndATokenOrStartAnEmptyOne)
{
    struct Case {
        QString text;
        int start;
        QString token;
        int end;
    };
    // The end value is the index of the terminator, or the text's length if there is none. A
    // terminator at the start position does not stop the scan but becomes part of the token: from
    // index 5 of "title text," the result is " text" with its space, and the comma at 10 ends it.
    // A no-break space ends a token as well.
    const std::vector<Case> cases = {
        {QStringLiteral("notes("), 0, QStringLiteral("notes"), 5},
        {QStringLiteral("title text,"), 5, QStringLiteral(" text"), 10},
        {QStringLiteral("title"), 0, QStringLiteral("title"), 5},
        {QStringLiteral("(x"), 0, QStringLiteral("(x"), 2},
        {QStringLiteral(""), 0, QString(), 0},
        {QStringLiteral("a\u00A0b"), 0, QStringLiteral("a"), 1},
    };
    for (const Case& c : cases) {
        // Starts at a value that no case expects, so a scan that leaves end unset, for instance on
        // empty text, is noticed.
        int end = -1;
        EXPECT_EQ(ServerNodeTypeParserPSQL::scanString(c.text, c.start, end), c.token) << c.text.toStdString();
        EXPECT_EQ(end, c.end) << c.text.toStdString();
    }
}

// Gives the loader tests a suite name of their own while keeping the fixture's directory and write
// helper.
class DocumentTypesTest : public ParserTest
{
};

TEST_F(DocumentTypesTest, FilesLoadInNameOrderAndALaterOneReplacesAnEarlier)
{
    // The document type's name is the part before the first dot, so a.old.sql and a.sql both
    // define a. In name order a.old.sql comes first.
    write(QStringLiteral("a.old.sql"), kNote);
    write(QStringLiteral("a.sql"), "CREATE TABLE markers (\n) INHERITS (nodes);\n");
    write(QStringLiteral("B.sql"), kNote);
    write(QStringLiteral("ignored.txt"), "CREATE TABLE x (\n");
    ServerDocumentTypes types;
    EXPECT_TRUE(types.loadDocumentTypes(m_dir.path()));
    // Upper case sorts before lower case, so B precedes a. The .txt file adds no name.
    EXPECT_EQ(types.documentTypeNames(), (QList<QByteArray>{"B", "a"}));
    EXPECT_EQ(types.documentTypeStrings(), (QStringList{QStringLiteral("B"), QStringLiteral("a")}));
    // The type from a.sql replaced the earlier one as a whole; nothing of its note was merged in.
    EXPECT_EQ(types.documentType("a")->typeNames(), QList<QByteArray>{"marker"});
    EXPECT_EQ(types.documentType("a")->documentTypeName(), "a");
    EXPECT_EQ(types.documentType("c"), nullptr);
}

TEST_F(DocumentTypesTest, AFailingFileAddsNoTypeWhileTheOthersLoad)
{
    // The first table is valid, but the error in the second one costs the file its whole document
    // type.
    write(QStringLiteral("bad.sql"), kNote + "CREATE TABLE others (\n x REAL,\n) INHERITS (nodes);\n");
    write(QStringLiteral("good.sql"), kNote);
    ServerDocumentTypes types;
    TraceCapture capture;
    // One good file is enough for a true result, so a failing file shows up just in the trace.
    EXPECT_TRUE(types.loadDocumentTypes(m_dir.path()));
    EXPECT_EQ(types.documentTypeNames(), QList<QByteArray>{"good"});
    EXPECT_EQ(capture.count("ServerDocumentTypes::loadDocumentTypes # Failed to parse " + m_dir.path().toUtf8() + "/bad.sql"), 1);
}

TEST_F(DocumentTypesTest, ADirectoryWithoutGoodFilesLoadsNothing)
{
    ServerDocumentTypes types;
    {
        // The block ends the capture before the second half, which does not look at messages.
        TraceCapture capture;
        EXPECT_FALSE(types.loadDocumentTypes(m_dir.path()));
        EXPECT_EQ(capture.count("ServerDocumentTypes::loadDocumentTypes # No sql files in directory \"" + m_dir.path().toUtf8() + "\""), 1);
    }
    write(QStringLiteral("bad.sql"), "CREATE TABLE notes (\n x REAL,\n) INHERITS (nodes);\n");
    // Having a file that fails to parse gives the same result as having no file at all.
    EXPECT_FALSE(types.loadDocumentTypes(m_dir.path()));
    EXPECT_TRUE(types.documentTypeNames().isEmpty());
}

TEST_F(DocumentTypesTest, ALaterDirectoryReplacesATypeOfTheSameName)
{
    QTemporaryDir second;
    write(QStringLiteral("a.sql"), kNote);
    // The write helper reaches just the fixture's directory, so this file is written by hand.
    QFile file(second.path() + QStringLiteral("/a.sql"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("CREATE TABLE markers (\n) INHERITS (nodes);\n");
    // The QFile stays in scope until the test ends, so without closing it the text could still sit
    // in its buffer when the loader reads the file.
    file.close();
    ServerDocumentTypes types;
    EXPECT_TRUE(types.loadDocumentTypes(m_dir.path()));
    // Loading adds to what is already there, and a type of the same name is replaced, not merged.
    EXPECT_TRUE(types.loadDocumentTypes(second.path()));
    EXPECT_EQ(types.documentType("a")->typeNames(), QList<QByteArray>{"marker"});
}

} // namespace
