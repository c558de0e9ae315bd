// The JSON migration lists that the data model registers when it loads, and each code step of the
// canvas list against golden canvases written independently of the steps: before and after a step,
// compared field by field, with the warnings the step gives for the nodes it cannot read.
#include "JsonFixtures.h"

#include "support/TraceCapture.h"

#include "quillon/migrations/AnchorOriginJSONMigration.h"
#include "quillon/migrations/AnnotationJSONMigration.h"
#include "quillon/migrations/BrokenNoteSizeJSONMigration.h"
#include "quillon/migrations/NotePaddingJSONMigration.h"
#include "quillon/migrations/TableBorderJSONMigration.h"
#include "quillon/migrations/TableCellSizeMigration.h"
#include "quillon/migrations/VaryingWidthAnnotationJSONMigration.h"
#include "quillon/migrations/VectorAttributeMigration.h"
#include "quillon/migrations/VectorContainerJSONMigration.h"

#include "documents/json/JSONDocumentFiles.h"
#include "documents/json/JSONEmptyMigration.h"
#include "documents/json/JSONMigrations.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <ostream>
#include <stdexcept>
#include <typeinfo>

using MigrationTest::differences;
using MigrationTest::fixture;

namespace {

// Looks the list up by document type in the process-wide registry. A type without a list yields
// null, so the registry tests assert the result before using it, while the later tests dereference
// it directly.
std::shared_ptr<Korrin::JSONMigrationList> canvasList()
{
    return Korrin::JSONMigrations::instance().documentMigrations("qv-brevia");
}

// The version is stored as text, not as a number, and the tests compare it in that form.
QJsonObject metadataAt(int version)
{
    return {{QStringLiteral("id"), QStringLiteral("canvas-1")}, {QStringLiteral("version"), QString::number(version)}};
}

TEST(JsonMigrationRegistry, CanvasAndCodeActionListsAreRegisteredAtLoadWithOneStepPerVersion)
{
    struct Expected
    {
        const char* type;
        int versions;
    };
    for (const Expected& e : {Expected{"qv-brevia", 33}, Expected{"vantor-action", 4}}) {
        SCOPED_TRACE(e.type);
        const auto list = Korrin::JSONMigrations::instance().documentMigrations(e.type);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->documentType, QByteArray(e.type));
        ASSERT_EQ(list->migrations.size(), e.versions);
        // The step at index i leads to version i + 1. The other tests rely on this when they fetch
        // the step for a version with at(version - 1), for example index 15 for version 16.
        for (int i = 0; i < e.versions; ++i)
            EXPECT_EQ(list->migrations.at(i)->targetVersion(), i + 1);
        EXPECT_EQ(list->lastMigrationVersion(), e.versions);
    }
    // These types have no list, and the lookup must say so with null rather than with an empty
    // list.
    for (const char* type : {"client-state", "personal-folder"})
        EXPECT_FALSE(Korrin::JSONMigrations::instance().documentMigrations(type)) << type;
}

TEST(JsonMigrationRegistry, CanvasCodeStepsSitAtTheirVersionsAndEveryOtherVersionChangesNothing)
{
    const auto list = canvasList();
    ASSERT_TRUE(list);
    // Keys are the versions a step leads to. A version absent from this map must hold the empty
    // migration, so adding a code step to the list means adding its entry here.
    const std::map<int, const std::type_info*> code{{6, &typeid(Quillon::AnnotationJSONMigration)},
                                                    {7, &typeid(Quillon::TableCellSizeMigration)},
                                                    {8, &typeid(Quillon::VectorContainerJSONMigration)},
                                                    {9, &typeid(Quillon::VaryingWidthAnnotationJSONMigration)},
                                                    {16, &typeid(Quillon::NotePaddingJSONMigration)},
                                                    {18, &typeid(Quillon::AnchorOriginJSONMigration)},
                                                    {20, &typeid(Quillon::TableBorderJSONMigration)},
                                                    {21, &typeid(Quillon::BrokenNoteSizeJSONMigration)}};
    for (const auto& step : list->migrations) {
        const auto it = code.find(step->targetVersion());
        const Korrin::JSONMigration& s = *step;
        // typeid on a reference to a polymorphic object gives its dynamic type, which is what
        // tells the steps apart. Comparing the names instead of the type_info objects makes a
        // failure print both types.
        EXPECT_STREQ(typeid(s).name(), (it == code.end() ? typeid(Korrin::JSONEmptyMigration) : *it->second).name())
            << "version " << step->targetVersion();
    }
}

struct GoldenCase
{
    // The version the step leads to; the canvas and its metadata go in at one less.
    int version;
    // The base name of a pair of files: ".before.json" is the input and ".after.json" the expected
    // result.
    const char* fixture;
    // The one warning the step gives, or null.
    const char* warning;
};

// The test framework finds this by argument-dependent lookup, so it must stay in the same
// namespace as GoldenCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* out)
{
    *out << "version " << c.version << " (" << c.fixture << ")";
}

class CanvasStepGolden : public ::testing::TestWithParam<GoldenCase>
{
};

// Runs one step alone on its fixture, outside the list's own migrate, so a fault shows at the step
// that causes it. The result, the metadata and the captured warnings are each checked.
TEST_P(CanvasStepGolden, TurnsTheCanvasBeforeTheStepIntoTheGoldenCanvasAfterIt)
{
    const GoldenCase& c = GetParam();
    const QString name = QString::fromLatin1(c.fixture);
    const QJsonObject before = fixture(name + QStringLiteral(".before.json"));
    const QJsonObject after = fixture(name + QStringLiteral(".after.json"));
    // Two empty objects would compare as equal and the case would pass without testing anything,
    // so both fixtures must have content.
    ASSERT_FALSE(before.isEmpty());
    ASSERT_FALSE(after.isEmpty());

    // Capturing starts after the fixtures are loaded, so only what is traced from here on counts
    // as a warning of the step.
    TestSupport::TraceCapture trace;
    QJsonObject metadata = metadataAt(c.version - 1);
    QJsonObject nodeData = before;
    EXPECT_TRUE(canvasList()->migrations.at(c.version - 1)->migrate(metadata, nodeData));

    // The helper returns the differences as a list of texts, so comparing it with an empty list
    // prints each mismatch when the test fails.
    EXPECT_EQ(differences(after, nodeData), QStringList());
    EXPECT_EQ(metadata, metadataAt(c.version - 1)) << "the steps leave the metadata to the engine";
    const std::vector<QByteArray> warnings = trace.lines(Ferrow::Trace::Warning);
    if (c.warning) {
        // This must be an assertion that ends the test, since front() on an empty vector is
        // undefined.
        ASSERT_EQ(warnings.size(), 1u) << trace.text().constData();
        EXPECT_EQ(warnings.front(), QByteArray(c.warning));
    } else {
        EXPECT_TRUE(warnings.empty()) << trace.text().constData();
    }
}

// Steps 16, 18 and 20 meet a node they cannot read and still return true: the node costs one
// warning, not the canvas. The last argument names each case by version, such as Version16,
// because test names may not contain the hyphens of the fixture names.
INSTANTIATE_TEST_SUITE_P(
    CodeSteps, CanvasStepGolden,
    ::testing::Values(
        GoldenCase{6, "v06-annotations", nullptr}, GoldenCase{7, "v07-tables", nullptr},
        GoldenCase{8, "v08-vectors", nullptr}, GoldenCase{9, "v09-strokes", nullptr},
        GoldenCase{16, "v16-notes",
                   "NotePaddingJSONMigration # Failed to migrate node n2: BundleReader::read # tried to read past the end"},
        GoldenCase{18, "v18-anchors",
                   "AnchorOriginJSONMigration # Failed to migrate node k4: BundleReader::read # tried to read past the end"},
        GoldenCase{20, "v20-tables",
                   "TableBorderJSONMigration # Failed to migrate node t3: BundleReader::read # tried to read past the end"},
        GoldenCase{21, "v21-notes", nullptr}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return "Version" + std::to_string(info.param.version); });

// The suite name repeats that of the parameterized tests without clashing, since those are
// registered under the CodeSteps prefix.
TEST(CanvasStepGolden, NodeDataWithoutNodesGainsAnEmptyArrayOnlyFromTheStepsThatRewriteEveryCanvas)
{
    for (const int version : {6, 7, 8, 9, 16, 18, 20, 21}) {
        SCOPED_TRACE(version);
        QJsonObject metadata = metadataAt(version - 1);
        QJsonObject nodeData{{QStringLiteral("rootNodeId"), QStringLiteral("root")}};
        EXPECT_TRUE(canvasList()->migrations.at(version - 1)->migrate(metadata, nodeData));
        QJsonObject expected{{QStringLiteral("rootNodeId"), QStringLiteral("root")}};
        // Only the steps to versions 6 and 7 write "nodes" back even when it was absent, which
        // leaves an empty array. The other code steps must leave such a canvas exactly as it came.
        if (version == 6 || version == 7)
            expected.insert(QStringLiteral("nodes"), QJsonArray());
        EXPECT_EQ(differences(expected, nodeData), QStringList());
    }
}

// Starting at version 1, the steps to versions 2 to 33 lie ahead. This covers what the single-step
// tests cannot: that the output of each step is acceptable input for the next.
TEST(CanvasJsonMigrationChain, ACanvasOfVersionOneReachesTheCurrentVersionThroughEveryStep)
{
    QJsonObject metadata = metadataAt(1);
    QJsonObject nodeData = fixture(QStringLiteral("v01-canvas.before.json"));
    bool changed = false;
    ASSERT_TRUE(canvasList()->migrate(metadata, nodeData, changed));
    EXPECT_TRUE(changed);
    // Unlike a single step, which leaves the metadata alone, the list's migrate records the
    // version it has reached, again as text.
    EXPECT_EQ(metadata.value(QStringLiteral("version")).toString(), QStringLiteral("33"));
    EXPECT_EQ(differences(fixture(QStringLiteral("v01-canvas.after.json")), nodeData), QStringList());
}

// Appends the raw bytes of each float in the machine's own byte order, four per value, which is
// how the tests build stored vector data.
QByteArray floats(std::initializer_list<float> values)
{
    QByteArray bytes;
    for (float v : values)
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    return bytes;
}

QString base64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// The input has one node at every third point, with two handles between neighbours: points 0, 3
// and 6 are nodes, so seven points become three entries.
TEST(StrokeConversion, HandlesOfABentInnerNodeTurnOntoTheChordAndKeepTheirLengths)
{
    // Seven points: the middle node at (3, 0) has handles to (2, 1) and (4, 1), not in line.
    const QJsonObject points{{QStringLiteral("name"), QStringLiteral("points")},
                             {QStringLiteral("values"), base64(floats({0, 0, 1, 1, 2, 1, 3, 0, 4, 1, 5, 1, 6, 0}))},
                             {QStringLiteral("size"), 7}};
    const QJsonObject converted = Quillon::migrateAnnotation(QJsonArray(), points);
    ASSERT_EQ(converted.value(QStringLiteral("size")).toInt(), 3);
    const QByteArray bytes = QByteArray::fromBase64(converted.value(QStringLiteral("values")).toString().toLatin1());
    // Each entry takes 36 bytes, or nine floats in three groups of three: the handle before the
    // node, the node itself and the handle after it. The middle entry therefore starts at byte 36.
    ASSERT_EQ(bytes.size(), 3 * 36);
    float middle[9];
    std::memcpy(middle, bytes.constData() + 36, sizeof middle);
    // The chord from (0, 0) to (6, 0) is horizontal: both handles end on y = 0 at their old distance.
    const float length = std::sqrt(2.0f);
    EXPECT_FLOAT_EQ(middle[3], 3.0f);
    EXPECT_FLOAT_EQ(middle[4], 0.0f);
    // The handle at (2, 1) lies sqrt(1 + 1), about 1.414, from the node at (3, 0). Turned onto the
    // chord it lands at x = 1.586, and its partner at x = 4.414. The tolerance allows for rounding
    // in the rotation.
    EXPECT_NEAR(middle[0], 3.0f - length, 1e-5);
    EXPECT_NEAR(middle[1], 0.0f, 1e-5);
    EXPECT_NEAR(middle[6], 3.0f + length, 1e-5);
    EXPECT_NEAR(middle[7], 0.0f, 1e-5);
    // The third float of every group is 0.5 when the attribute array passed in is empty, as it is
    // here.
    for (int z : {2, 5, 8})
        EXPECT_FLOAT_EQ(middle[z], 0.5f);
}

TEST(StrokeConversion, PackingJoinsTheElementBytesAndCountsTheEntries)
{
    // Each element is Base64 of its own four bytes and so ends in padding. Joining the three texts
    // would not do: the bytes have to be decoded, joined to twelve and encoded once.
    const QJsonObject packed = Quillon::migrateArray(
        {{QStringLiteral("name"), QStringLiteral("widths")},
         {QStringLiteral("values"), QJsonArray{base64(floats({1})), base64(floats({2})), base64(floats({3}))}}});
    EXPECT_EQ(packed.value(QStringLiteral("values")).toString(), base64(floats({1, 2, 3})));
    // Comparing QJsonValue objects checks the type as well, so a count stored as text would fail.
    EXPECT_EQ(packed.value(QStringLiteral("size")), QJsonValue(3));
    EXPECT_EQ(packed.value(QStringLiteral("name")).toString(), QStringLiteral("widths"));
}

TEST(StrokeConversion, TooFewBytesForTheDeclaredCountOrTheWidthThrow)
{
    // Sixteen bytes hold four floats, or two points, while the declared size of 3 needs 24 bytes.
    // The conversion must throw rather than read beyond the data.
    const QJsonObject shortPoints{{QStringLiteral("name"), QStringLiteral("points")},
                                  {QStringLiteral("values"), base64(QByteArray(16, '\0'))},
                                  {QStringLiteral("size"), 3}};
    EXPECT_THROW(Quillon::migrateAnnotation(QJsonArray(), shortPoints), std::out_of_range);
    const QJsonArray shortWidth{QJsonObject{{QStringLiteral("name"), QStringLiteral("line-width")},
                                            {QStringLiteral("value"), base64(QByteArray(2, '\0'))}}};
    QJsonObject onePoint = shortPoints;
    // With a size of 1 the sixteen bytes are more than enough, so the exception expected next can
    // only come from the width, which has two bytes where a float needs four.
    onePoint.insert(QStringLiteral("size"), 1);
    EXPECT_THROW(Quillon::migrateAnnotation(shortWidth, onePoint), std::out_of_range);
}

// Columns come first, then rows, as two 32-bit integers in the machine's byte order. The buffer
// starts uninitialized because the two copies fill all eight bytes.
QByteArray grid(int32_t columns, int32_t rows)
{
    QByteArray bytes(2 * sizeof(int32_t), Qt::Uninitialized);
    std::memcpy(bytes.data(), &columns, sizeof columns);
    std::memcpy(bytes.data() + sizeof columns, &rows, sizeof rows);
    return bytes;
}

// Builds a table without cells. Cells are separate nodes that name the table in their "parentId",
// so a test appends them to the same node list.
QJsonObject tableNode(const QString& id, const QJsonArray& attributes)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("parentId"), QStringLiteral("root")},
            {QStringLiteral("type"), QStringLiteral("brevia_table")},
            {QStringLiteral("attributes"), attributes}};
}

QJsonObject gridSize(const QByteArray& bytes)
{
    return {{QStringLiteral("name"), QStringLiteral("grid-size")}, {QStringLiteral("value"), base64(bytes)}};
}

// The entry count of the node's vector attribute object of that name, in either form; -1 without one.
int entries(const QJsonObject& node, const QString& name)
{
    // The first attribute with the name decides. A result of -1 for a missing attribute stays
    // distinct from 0 for a list that is there but empty.
    for (const QJsonValue& value : node.value(QStringLiteral("attributes")).toArray()) {
        const QJsonObject attribute = value.toObject();
        if (attribute.value(QStringLiteral("name")).toString() != name)
            continue;
        const QJsonValue values = attribute.value(QStringLiteral("values"));
        // An unpacked list holds one element per entry, so its length is the count; a packed one
        // is a single text, and its count stands in "size".
        return values.isArray() ? values.toArray().size() : attribute.value(QStringLiteral("size")).toInt();
    }
    return -1;
}

struct GridCase
{
    const char* what;
    int32_t columns;
    int32_t rows;
    // How many cell nodes are appended after the table, whatever grid it claims.
    int cells;
    // The "parentId" of those cells.
    const char* cellParent;
    // The expected entries in "column-widths" and "row-heights"; 1 and 1 mean that the claimed
    // grid was refused.
    int widths;
    int heights;
};

// The cases fit the rule columns + rows <= cells + 128. A 300 x 1 grid has 301 lines: 200 cells
// allow 328, so it is kept, while 100 cells allow only 228, so it falls back to one column and one
// row.
TEST(TableGridBound, AGridListsOnlyTheLinesItsStoredCellsBackBeyondASmallAllowance)
{
    const GridCase cases[] = {
        {"a corrupt grid of 49153 x 2 without cells", 49153, 2, 0, "t", 1, 1},
        {"128 lines without cells", 100, 28, 0, "t", 100, 28},
        {"129 lines without cells", 100, 29, 0, "t", 1, 1},
        {"a 300 x 2 grid with all its cells", 300, 2, 600, "t", 300, 2},
        {"a 300 x 1 grid short of 100 cells", 300, 1, 200, "t", 300, 1},
        {"a 300 x 1 grid short of 200 cells", 300, 1, 100, "t", 1, 1},
        {"another table's cells", 300, 1, 300, "u", 1, 1},
    };
    // One instance serves all the cases, so a step that kept cell counts from one canvas to the
    // next would be caught here.
    Quillon::TableCellSizeMigration step;
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The table goes in first, so it can be read back at index 0 after the step.
        QJsonArray nodes{tableNode(QStringLiteral("t"), {gridSize(grid(c.columns, c.rows))})};
        for (int i = 0; i < c.cells; ++i)
            nodes.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("c%1").arg(i)},
                                     {QStringLiteral("parentId"), QString::fromLatin1(c.cellParent)},
                                     {QStringLiteral("type"), QStringLiteral("brevia_table_cell")}});
        QJsonObject metadata = metadataAt(6);
        QJsonObject nodeData{{QStringLiteral("nodes"), nodes}};
        ASSERT_TRUE(step.migrate(metadata, nodeData));
        const QJsonObject table = nodeData.value(QStringLiteral("nodes")).toArray().at(0).toObject();
        EXPECT_EQ(entries(table, QStringLiteral("column-widths")), c.widths);
        EXPECT_EQ(entries(table, QStringLiteral("row-heights")), c.heights);
    }
}

// Table t has two grid attributes: 49153 x 2 is refused, and 4 x 3, with seven lines, fits the
// allowance and is used. The two tables named u share an id, and the 200 cells count for the first
// alone.
TEST(TableGridBound, AnUnbackedGridIsPassedOverForALaterOneAndCellsBackOneTableOfTheirId)
{
    QJsonArray nodes{tableNode(QStringLiteral("t"), {gridSize(grid(49153, 2)), gridSize(grid(4, 3))}),
                     tableNode(QStringLiteral("u"), {gridSize(grid(200, 1))}),
                     tableNode(QStringLiteral("u"), {gridSize(grid(200, 1))})};
    for (int i = 0; i < 200; ++i)
        nodes.append(QJsonObject{{QStringLiteral("parentId"), QStringLiteral("u")},
                                 {QStringLiteral("type"), QStringLiteral("brevia_table_cell")}});
    QJsonObject metadata = metadataAt(6);
    QJsonObject nodeData{{QStringLiteral("nodes"), nodes}};
    ASSERT_TRUE(Quillon::TableCellSizeMigration().migrate(metadata, nodeData));
    const QJsonArray migrated = nodeData.value(QStringLiteral("nodes")).toArray();
    EXPECT_EQ(entries(migrated.at(0).toObject(), QStringLiteral("column-widths")), 4);
    EXPECT_EQ(entries(migrated.at(0).toObject(), QStringLiteral("row-heights")), 3);
    EXPECT_EQ(entries(migrated.at(1).toObject(), QStringLiteral("column-widths")), 200);
    // The second u is left with no cells, so its 201 lines exceed the allowance of 128 and it gets
    // a single column.
    EXPECT_EQ(entries(migrated.at(2).toObject(), QStringLiteral("column-widths")), 1);
}

// A stored canvas directory of the JSON store at a version, with the given nodes.
void writeStoredCanvas(const QString& directory, int version, const QJsonObject& nodeData)
{
    // Opening a QFile for writing does not create missing directories, so the canvas directory has
    // to exist first.
    QDir().mkpath(directory);
    QJsonObject metadata = metadataAt(version);
    // The stored type is what links the directory to the canvas migration list, and metadataAt
    // does not set it.
    metadata.insert(QStringLiteral("type"), QStringLiteral("qv-brevia"));
    QFile info(Korrin::JSONDocumentFiles::metadataFilename(directory));
    // A failed ASSERT returns from this helper only, not from the test that called it, and it
    // compiles only because the helper returns void. Both files are flushed and closed when the
    // QFile objects go out of scope, before the caller starts the migration.
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(QJsonDocument(metadata).toJson());
    QFile nodes(Korrin::JSONDocumentFiles::nodedataFilename(directory));
    ASSERT_TRUE(nodes.open(QIODevice::WriteOnly));
    nodes.write(QJsonDocument(nodeData).toJson());
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A step that throws must fail the whole migration, in contrast to the steps that skip an
// unreadable node with a warning.
TEST(StoredCanvasMigration, AStrokeShorterThanItsCountLeavesTheStoredFilesUntouched)
{
    QTemporaryDir root;
    const QString directory = root.path() + QStringLiteral("/canvas-1");
    const QJsonObject stroke{{QStringLiteral("id"), QStringLiteral("a1")},
                             {QStringLiteral("type"), QStringLiteral("brevia_annotation")},
                             {QStringLiteral("attributes"),
                              QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("points")},
                                                     {QStringLiteral("values"), base64(QByteArray(16, '\0'))},
                                                     {QStringLiteral("size"), 3}}}}};
    // Version 8 puts the canvas just before the stroke conversion to version 9. The stroke
    // declares three points but holds bytes for two, so that step cannot finish.
    writeStoredCanvas(directory, 8, {{QStringLiteral("nodes"), QJsonArray{stroke}}});
    // The files are compared as raw bytes, so even a rewrite with the same JSON in another layout
    // would be noticed.
    const QByteArray info = readAll(Korrin::JSONDocumentFiles::metadataFilename(directory));
    const QByteArray nodes = readAll(Korrin::JSONDocumentFiles::nodedataFilename(directory));

    TestSupport::TraceCapture trace;
    EXPECT_FALSE(Korrin::JSONMigrations::instance().migrate(directory));
    EXPECT_EQ(trace.count("tried to read past the end"), 1) << trace.text().constData();
    // Both files have to stay as they were: a raised version beside old nodes would make the next
    // load skip steps that never took effect.
    EXPECT_EQ(readAll(Korrin::JSONDocumentFiles::metadataFilename(directory)), info);
    EXPECT_EQ(readAll(Korrin::JSONDocumentFiles::nodedataFilename(directory)), nodes);
}

// Repeats the full chain through the files on disk, so reading, migrating and writing back are
// covered together. The results are parsed before comparing, so the layout of the written JSON
// does not matter.
TEST(StoredCanvasMigration, AStoredCanvasOfVersionOneIsRewrittenAtTheCurrentVersion)
{
    QTemporaryDir root;
    const QString directory = root.path() + QStringLiteral("/canvas-1");
    writeStoredCanvas(directory, 1, fixture(QStringLiteral("v01-canvas.before.json")));
    ASSERT_TRUE(Korrin::JSONMigrations::instance().migrate(directory));
    const QJsonObject metadata =
        QJsonDocument::fromJson(readAll(Korrin::JSONDocumentFiles::metadataFilename(directory))).object();
    EXPECT_EQ(metadata.value(QStringLiteral("version")).toString(), QStringLiteral("33"));
    const QJsonObject nodeData =
        QJsonDocument::fromJson(readAll(Korrin::JSONDocumentFiles::nodedataFilename(directory))).object();
    EXPECT_EQ(differences(fixture(QStringLiteral("v01-canvas.after.json")), nodeData), QStringList());
}

// The refused grid must neither fail the canvas nor affect the table beside it. Starting at
// version 1 sends both tables through the whole chain, including the later steps that handle
// tables.
TEST(StoredCanvasMigration, AStoredTableClaimingAHugeGridLoadsAsOneCellBesideATableThatMigratesAsBefore)
{
    QTemporaryDir root;
    const QString directory = root.path() + QStringLiteral("/canvas-1");
    // The grid a fuzzed canvas claimed: 49153 columns by 2 rows in 12 Base64 characters, with no cells.
    const QJsonArray nodes{tableNode(QStringLiteral("t1"), {gridSize(QByteArray::fromBase64("AcAAAAIAAAA="))}),
                           tableNode(QStringLiteral("t2"), {gridSize(grid(3, 2))})};
    writeStoredCanvas(directory, 1, {{QStringLiteral("nodes"), nodes}, {QStringLiteral("rootNodeId"), QStringLiteral("root")}});
    ASSERT_TRUE(Korrin::JSONMigrations::instance().migrate(directory));
    const QJsonArray migrated = QJsonDocument::fromJson(readAll(Korrin::JSONDocumentFiles::nodedataFilename(directory)))
                                    .object()
                                    .value(QStringLiteral("nodes"))
                                    .toArray();
    // Both nodes must still be there, in their order, before they are read by index below.
    ASSERT_EQ(migrated.size(), 2);
    // Builds the expected packed attribute without its name: the value repeated count times as raw
    // floats, encoded once, with the count in "size".
    const auto packed = [](float value, int count) {
        QByteArray bytes;
        for (int i = 0; i < count; ++i)
            bytes += floats({value});
        return QJsonObject{{QStringLiteral("values"), base64(bytes)}, {QStringLiteral("size"), count}};
    };
    const auto lists = [](const QJsonObject& node) {
        QJsonObject found;
        for (const QJsonValue& value : node.value(QStringLiteral("attributes")).toArray()) {
            QJsonObject attribute = value.toObject();
            // take returns the name and also removes it, so what is left has the same shape as the
            // objects from packed.
            const QString name = attribute.take(QStringLiteral("name")).toString();
            // Other attributes are passed over, and keying the result by name makes the comparison
            // independent of the order of the attributes.
            if (name == QStringLiteral("column-widths") || name == QStringLiteral("row-heights"))
                found.insert(name, attribute);
        }
        return found;
    };
    // One column and one row, each with the full share of 1.
    EXPECT_EQ(differences(QJsonObject{{QStringLiteral("column-widths"), packed(1.0f, 1)},
                                      {QStringLiteral("row-heights"), packed(1.0f, 1)}},
                          lists(migrated.at(0).toObject())),
              QStringList());
    // A 3 x 2 grid has five lines, well within the allowance, so it is kept without any cells. Its
    // lines get equal shares: a third for each column and a half for each row.
    EXPECT_EQ(differences(QJsonObject{{QStringLiteral("column-widths"), packed(1.0f / 3.0f, 3)},
                                      {QStringLiteral("row-heights"), packed(0.5f, 2)}},
                          lists(migrated.at(1).toObject())),
              QStringList());
}

} // namespace
