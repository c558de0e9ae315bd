#include "JSONStoreTestSupport.h"
#include "JSONStoredTextCases.h"
#include "support/QtPrintTo.h"
#include "support/SanitizedBuild.h"
#include "support/TraceCapture.h"

#include "JSONNodeTextReader_p.h"

#include "brisko/TypeRegistry.h"
#include "documents/ServerDocument.h"
#include "documents/json/JSONStorageAttributeSimple.h"
#include "documents/json/JSONStorageAttributeVectorContainer.h"
#include "documents/json/JSONStorageDocument.h"
#include "documents/json/JSONStorageNode.h"

#include <QList>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Korrin;
using namespace JSONStoreTest;

namespace {

// What a load leaves, in a comparable form: the outcome, the trace lines, the root id, every stored
// node (by id, with its parent, type, name, attributes and children) and the live tree built from it.
// A name made for a node stored without one is random, so it shows as "<made>"; siblings are given
// names, so that the live tree's order is not random.
QByteArray loaded(const QByteArray& text, bool (JSONStorageDocument::*load)(const QByteArray&))
{
    JSONStorageDocument document;
    document.setNodeTypes(testNodeTypes());
    TestSupport::TraceCapture trace;
    const bool ok = (document.*load)(text);
    QList<QByteArray> lines{ok ? "loaded" : "refused"};
    for (const QByteArray& line : trace.lines())
        lines.append("trace " + line);
    lines.append("root " + document.rootNodeId.toHex() + (document.nodesChanged ? " changed" : ""));
    QList<QByteArray> made;
    const auto shown = [&](const QByteArray& name) {
        if (name.size() != 36 || text.contains(name))
            return name.toHex();
        made.append(name);
        return QByteArray("<made>");
    };
    QList<QByteArray> nodes;
    for (const auto& node : std::as_const(document.nodeMap)) {
        QByteArray line = node->guid.toHex() + ' ' + node->parentId.toHex() + ' ' + node->type + ' ' + shown(node->name);
        for (const auto& [name, value] : node->attributes) {
            if (const auto* simple = value->asSimple())
                line += ' ' + name + "=s:" + simple->value.toHex();
            else if (const auto* vector = value->asVector())
                line += ' ' + name + "=v:" + vector->values.toHex() + '#' + QByteArray::number(vector->size);
        }
        QList<QByteArray> children(node->childNodeGuids.begin(), node->childNodeGuids.end());
        std::sort(children.begin(), children.end());
        for (const QByteArray& child : children)
            line += " /" + child.toHex();
        nodes.append(line);
    }
    std::sort(nodes.begin(), nodes.end());
    lines += nodes;
    if (ok) {
        static const Brisko::TypeRegistry registry;
        const auto live = ServerDocument::create(registry, nullptr);
        for (QByteArray line : describeTree(document.toServerNode(live.get(), false))) {
            for (const QByteArray& name : std::as_const(made))
                line.replace(name, "<made>");
            lines.append("tree " + line);
        }
    }
    return lines.join('\n');
}


// Every text loads the same both ways: the same nodes, names, values and order of the live tree, or
// the same refusal with the same trace lines.
TEST(JSONNodeTextReaderTest, EveryTextLoadsAsThroughAQtJsonDocument)
{
    const QList<StoredTextCase>& cases = storedTextCases();
    for (const StoredTextCase& c : cases) {
        SCOPED_TRACE(c.label);
        const LeaksPassedOver qtLoss(c.qtLosesMemory);
        EXPECT_EQ(JSONNodeTextReader::read(c.text).has_value(), c.onePass);
        EXPECT_EQ(loaded(c.text, &JSONStorageDocument::loadNodedataFromText),
                  loaded(c.text, &JSONStorageDocument::loadNodedataFromDocument));
    }
}

// The one-pass reader's fields are those of the text, cut at zero bytes, the values decoded.
TEST(JSONNodeTextReaderTest, ReadsTheFieldsOfEveryNodeInFileOrder)
{
    const auto text = JSONNodeTextReader::read(R"({"rootNodeId":"r\u0000x","nodes":[{"id":"r","type":"root"},)"
                                               R"({"id":"a","parentId":"r","type":"note","name":"A\u0000B","attributes":[)"
                                               R"({"name":"points","size":3,"values":"AQID"},{"name":"text","value":"BA=="}]}]})");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->rootNodeId, QByteArray("r\0x", 3));
    ASSERT_EQ(text->nodes.size(), 2u);
    EXPECT_EQ(text->nodes[0].id, "r");
    EXPECT_TRUE(text->nodes[0].attributes.empty());
    const JSONStorageNode::ObjectFields& note = text->nodes[1];
    EXPECT_EQ(note.id + '|' + note.parentId + '|' + note.type + '|' + note.name, "a|r|note|A");
    ASSERT_EQ(note.attributes.size(), 2u);
    EXPECT_EQ(note.attributes[0].name, "points");
    EXPECT_EQ(note.attributes[0].values, "\x01\x02\x03");
    EXPECT_EQ(note.attributes[0].size, 3.0);
    EXPECT_EQ(note.attributes[1].value, "\x04");
}

} // namespace
