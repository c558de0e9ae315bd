/*
 * Checks the helpers beneath the widget model without a server: parsing of a stroke's points, the
 * rule for which parents take annotations, the tree walk and the tables of type names and tracked
 * attributes. The points tests feed JSON values to the parser and look at either its message or
 * its base64 text. The walk tests share a small tree built in SetUp and compare the order of
 * visits. Elements are built directly in memory, so nothing here has to be waited for.
 */
#include "Calloway/models/PointsField.h"
#include "Calloway/models/WidgetTreeModelTypes.h"
#include "Calloway/models/WidgetTreeModelWalk.h"

#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/TableCell.h"
#include "quillon/elements/VideoAsset.h"
#include "support/QtPrintTo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Calloway::parsePointsField;

// Parses any JSON value by wrapping it in an array, because QJsonDocument has long taken only an
// object or an array at the top level. Text that doesn't parse gives an empty array, and at(0) of
// that is Undefined rather than an error.
QJsonValue json(const char* text)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    return document.array().at(0);
}

struct PointsCase {
    const char* input; // JSON text of the value
    const char* error; // expected message, or null for success
};

class PointsRefusal : public ::testing::TestWithParam<PointsCase> {};

TEST_P(PointsRefusal, AnswersTheMessage)
{
    const PointsCase c = GetParam();
    const Calloway::PointsField result = parsePointsField(json(c.input));
    // Fatal, so that message() is asked only of a result that was refused.
    ASSERT_FALSE(result.hasPoints()) << c.input;
    EXPECT_EQ(result.message(), QString::fromUtf8(c.error));
}

// The inputs cover each way to fail: wrong JSON type, wrong byte length, wrong node shape and bad
// base64. "AAAA" is valid base64 but decodes to 3 bytes, less than one node of 9 * 4 = 36. In
// [[0,...,0],[1]] the first node is good and the second still refuses the whole value, so no part
// of a stroke is accepted.
INSTANTIATE_TEST_SUITE_P(
    Values, PointsRefusal,
    ::testing::Values(
        PointsCase{R"("")", "points: byte length 0 is not a multiple of 36 (9 floats/node)"},
        PointsCase{R"("AAAA")", "points: byte length 3 is not a multiple of 36 (9 floats/node)"},
        PointsCase{R"([[1,2,3]])", "points: each node must be 9 floats, got 3"},
        PointsCase{R"([[1,2,3,4,5,6,7,8,"9"]])", "points: node entries must be numbers"},
        PointsCase{R"([[0,0,0,0,0,0,0,0,0],[1]])", "points: each node must be 9 floats, got 1"},
        PointsCase{R"([1])", "points: each node must be an array of 9 floats"},
        PointsCase{R"(null)", "points: expected base64 string or JSON array of 9-float arrays"},
        PointsCase{R"(12)", "points: expected base64 string or JSON array of 9-float arrays"},
        PointsCase{R"(true)", "points: expected base64 string or JSON array of 9-float arrays"},
        PointsCase{R"({"points":"AAAA"})", "points: expected base64 string or JSON array of 9-float arrays"},
        // Characters outside the alphabet, line breaks and missing padding are refused rather than
        // skipped, so that the stored stroke is exactly the one sent.
        PointsCase{R"("AAAA AAAA")", "points: not a valid base64 text"},
        PointsCase{R"("AAA")", "points: not a valid base64 text"},
        PointsCase{R"("AA*A")", "points: not a valid base64 text"}));

TEST(PointsField, AbsentParameterIsRefused)
{
    const auto result = parsePointsField(QJsonValue(QJsonValue::Undefined));
    ASSERT_FALSE(result.hasPoints());
    EXPECT_EQ(result.message(), QStringLiteral("points: expected base64 string or JSON array of 9-float arrays"));
}

TEST(PointsField, Base64OfWholeNodesIsPassedOnAsGiven)
{
    // Two nodes of 36 bytes each. The content is arbitrary, as the parser is expected to check the
    // length and hand back the same text.
    const QByteArray bytes(72, '\x11');
    const QString text = QString::fromLatin1(bytes.toBase64());
    const auto result = parsePointsField(QJsonValue(text));
    ASSERT_TRUE(result.hasPoints()) << result.message().toStdString();
    EXPECT_EQ(result.text(), text);
}

TEST(PointsField, NodeArraysBecomeLittleEndianFloats)
{
    const auto result = parsePointsField(json("[[0,0,0,1,2,0.5,0,0,0],[1,2,3,4,5,6,7,8,9]]"));
    ASSERT_TRUE(result.hasPoints()) << result.message().toStdString();
    const QByteArray bytes = QByteArray::fromBase64(result.text().toLatin1());
    // Two nodes * 9 floats * 4 bytes.
    ASSERT_EQ(bytes.size(), 72);
    // Golden bytes of the first node's point: 1.0f, 2.0f and 0.5f little-endian.
    EXPECT_EQ(bytes.mid(12, 12).toHex(), QByteArray("0000803f000000400000003f"));
    // Byte 16 is the fifth float of the first node, 2. Byte 36 + 32 is the ninth float of the
    // second node, 9, so the last value is also in its place.
    EXPECT_EQ(qFromLittleEndian<float>(bytes.constData() + 16), 2.0f);
    EXPECT_EQ(qFromLittleEndian<float>(bytes.constData() + 36 + 32), 9.0f);
    // The text reads back unchanged.
    EXPECT_EQ(parsePointsField(QJsonValue(result.text())).text(), result.text());
}

TEST(PointsField, EmptyArrayIsAnEmptyStroke)
{
    const auto result = parsePointsField(QJsonValue(QJsonArray()));
    ASSERT_TRUE(result.hasPoints());
    EXPECT_TRUE(result.text().isEmpty());
}

TEST(AnnotatableParent, OnlyConnectorsTableCellsAndTheBackgroundRefuse)
{
    EXPECT_TRUE(Calloway::isAnnotatableParent(Quillon::Note()));
    EXPECT_TRUE(Calloway::isAnnotatableParent(Quillon::ImageAsset()));
    EXPECT_TRUE(Calloway::isAnnotatableParent(Quillon::SharedCanvas()));
    EXPECT_FALSE(Calloway::isAnnotatableParent(Quillon::Connector()));
    EXPECT_FALSE(Calloway::isAnnotatableParent(Quillon::TableCell()));
    EXPECT_FALSE(Calloway::isAnnotatableParent(Quillon::CanvasBackground()));
}

// root
//   a (a1, a2)
//   b (b1)
//   c
class TreeWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.setName("root");
        a = add(&root, "a");
        add(a, "a1");
        add(a, "a2");
        // Sits between a and b among the root's attributes without being an element. The walk has
        // to step over it and still reach b, which is why it appears in none of the expected
        // lists.
        root.addAttribute(new Ostrel::AttributeT<int>(nullptr, "not-an-element"));
        b = add(&root, "b");
        add(b, "b1");
        add(&root, "c");
    }
    // Returns the new child so that the caller can hang further nodes beneath it.
    static Korrin::Element* add(Korrin::Element* host, const char* name)
    {
        auto* element = new Quillon::Note();
        element->setName(name);
        host->addAttribute(element);
        return element;
    }
    // Collects the visited names, the one it stops at included, and appends the walk's return
    // value as a last entry. One list comparison thus covers order, stopping point and result.
    QStringList walk(const char* stopAt)
    {
        QStringList seen;
        const bool done = Calloway::visitTreePreOrder(&root, [&seen, stopAt](Korrin::Element* element) {
            seen << QString::fromUtf8(element->name());
            return element->name() != stopAt;
        });
        seen << (done ? "true" : "false");
        return seen;
    }

    Quillon::Note root;
    Korrin::Element* a = nullptr;
    Korrin::Element* b = nullptr;
};

TEST_F(TreeWalk, VisitsParentsBeforeChildrenInStoredOrder)
{
    EXPECT_EQ(walk(""), QStringList({"root", "a", "a1", "a2", "b", "b1", "c", "true"}));
}

TEST_F(TreeWalk, FalseEndsTheWholeWalk)
{
    EXPECT_EQ(walk("b"), QStringList({"root", "a", "a1", "a2", "b", "false"}));
    // Stopping inside a's children also skips a2, b and c: false ends the walk at all levels and
    // not just the current branch.
    EXPECT_EQ(walk("a1"), QStringList({"root", "a", "a1", "false"}));
    EXPECT_EQ(walk("root"), QStringList({"root", "false"}));
    // A null root returns false without calling the visitor, the same result as a walk that was
    // stopped.
    EXPECT_FALSE(Calloway::visitTreePreOrder(nullptr, [](Korrin::Element*) {
        ADD_FAILURE() << "called for a null root";
        return true;
    }));
}

TEST(WidgetTables, NamesAndWatchedAttributes)
{
    using Calloway::TypeNameStyle;
    // The counts in this test are fixed on purpose: adding or removing a named type or a tracked
    // attribute means changing the number here too.
    EXPECT_EQ(Calloway::widgetTypeNames().size(), 17u);
    EXPECT_EQ(Calloway::widgetTypeName(Calloway::sAnyWidgetType, TypeNameStyle::ClassName), "*");
    EXPECT_EQ(Calloway::widgetTypeName(Calloway::sBadWidgetType, TypeNameStyle::ClassName), "Unknown");
    EXPECT_EQ(Calloway::widgetTypeName(Calloway::sVideoOutputAnchorType, TypeNameStyle::ClassName),
              "VideoOutputAnchor");
    EXPECT_EQ(Calloway::widgetTypeNames().count(Calloway::sAnnotationType), 0u);
    // Each caller's fallback for a type without a name.
    EXPECT_EQ(Calloway::widgetTypeName(Calloway::sAnnotationType, TypeNameStyle::ClassName), "Annotation");
    // WithoutQuillon strips only the Quillon namespace, so ApiToken keeps its Calloway prefix
    // while Note loses its own.
    EXPECT_EQ(Calloway::typeNameFallback(typeid(Calloway::ApiToken), TypeNameStyle::WithoutQuillon),
              "Calloway::ApiToken");
    EXPECT_EQ(Calloway::typeNameFallback(typeid(Quillon::Note), TypeNameStyle::WithoutQuillon), "Note");
    // typeid names differ between compilers, so the expected text is taken from typeid itself
    // instead of a literal.
    EXPECT_EQ(Calloway::typeNameFallback(typeid(Quillon::Note), TypeNameStyle::RawName),
              QString::fromLatin1(typeid(Quillon::Note).name()));

    EXPECT_EQ(Calloway::widgetTrackedAttributes(Quillon::VideoAsset()).size(), 13u);
    const auto note = Calloway::widgetTrackedAttributes(Quillon::Note());
    // The first and last entries pin the ends of the list, which a check of its size alone would
    // leave open.
    EXPECT_EQ(QString(note.front()), "location");
    EXPECT_EQ(QString(note.back()), "background-color");
    EXPECT_EQ(Calloway::widgetTrackedAttributes(Quillon::SharedCanvas()).size(), 5u);
    EXPECT_EQ(Calloway::widgetTrackedAttributes(Quillon::Connector()).size(), 10u);
    EXPECT_EQ(QString(Calloway::widgetTrackedAttributes(Quillon::CanvasBackground()).front()), "background-type");
}

} // namespace
