#include "JSONStoreTestSupport.h"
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

#if BREVIA_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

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

struct Case {
    const char* label;
    QByteArray text;
    // Whether the one-pass reader takes the text; the others are read through a Qt JSON document.
    bool onePass;
    // Qt 5.15's parser loses the array or object of a key that appears twice in one object: that leak is
    // the library's, so the leak checker is told to pass over what is allocated while such a text loads.
    bool qtLosesMemory = false;
};

// Leaks of what is allocated while one lives are not reported, in a build that checks for leaks.
class LeaksPassedOver
{
public:
    explicit LeaksPassedOver(bool on) : m_on(on)
    {
#if BREVIA_ADDRESS_SANITIZER
        if (m_on)
            __lsan_disable();
#endif
    }
    ~LeaksPassedOver()
    {
#if BREVIA_ADDRESS_SANITIZER
        if (m_on)
            __lsan_enable();
#endif
    }
    LeaksPassedOver(const LeaksPassedOver&) = delete;
    LeaksPassedOver& operator=(const LeaksPassedOver&) = delete;

private:
    bool m_on;
};

QByteArray manyNotes(int count)
{
    QByteArray text = R"({"nodes":[{"id":"r","name":"root","parentId":"","type":"root","attributes":[]})";
    for (int i = 0; i < count; ++i) {
        const QByteArray id = "note-" + QByteArray::number(i * 7919 % count);
        text += R"(,{"attributes":[{"name":"text","value":"AAAABgBOAG8AdABl"}],"id":")" + id + R"(","name":")" + id +
                R"(","parentId":"r","type":"note"})";
    }
    return text + R"(],"rootNodeId":"r"})";
}

QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

const QByteArray kRoot = R"({"id":"r","name":"root","parentId":"","type":"root"})";

// Every text loads the same both ways: the same nodes, names, values and order of the live tree, or
// the same refusal with the same trace lines.
TEST(JSONNodeTextReaderTest, EveryTextLoadsAsThroughAQtJsonDocument)
{
    const QList<Case> cases{
        {"written form", R"({"nodes":[{"attributes":[{"name":"title","value":"AQID"}],"id":"r","name":"n","parentId":"",)"
                         R"("type":"root"},{"attributes":[{"name":"points","size":2,"values":"AAAAAAAAgD8="},)"
                         R"({"name":"image","value":"BAAAAGFiY2Q="}],"id":"a","name":"a","parentId":"r","type":"note"}],)"
                         R"("rootNodeId":"r"})",
         true},
        {"white space and key order", " \n\t{ \"rootNodeId\" : \"r\" ,\r\n \"nodes\" : [ " + kRoot + " ] } \n", true},
        {"escapes, raw UTF-8 and a surrogate pair",
         R"({"nodes":[)" + kRoot + R"(,{"id":"\u00e9\u4e2d\ud83d\ude00\"\\\/\b\f\n\r\t","name":"é中😀)"
             "\xef\xbf\xbf" R"(","parentId":"r","type":"note"}],"rootNodeId":"r"})",
         true},
        {"texts cut at a zero byte", R"({"nodes":[{"id":"r\u0000x","name":"a\u0000b","type":"root"},)"
                                     R"({"id":"c","parentId":"r\u0000y","type":"note","attributes":[)"
                                     R"({"name":"text\u0000z","value":"AQ=="}]}],"rootNodeId":"r\u0000q"})",
         true},
        {"keys the store does not read", R"({"v":{"a":[1,{"b":null}],"c":true},"nodes":[{"x":[[],{}],"id":"r",)"
                                         R"("type":"root","attributes":[{"name":"title","q":false,"value":"AQ==",)"
                                         R"("n":-5}]}],"rootNodeId":"r","w":"s"})",
         true},
        {"Base64 with other characters", R"({"nodes":[{"id":"r","type":"root","attributes":[{"name":"title",)"
                                         R"("value":"A Q\u00e9I=D\u0000=="}]},{"id":"a","parentId":"r","type":"note",)"
                                         R"("attributes":[{"name":"points","size":1,"values":"é!AAC A/w"}]}],"rootNodeId":"r"})",
         true},
        {"sizes out of range", R"({"nodes":[{"id":"r","type":"root"},{"id":"a","name":"a","parentId":"r","type":"note","attributes":[)"
                               R"({"name":"points","size":-1,"values":"AAAAAA=="},{"name":"gallery","size":4294967296,)"
                               R"("values":""}]},{"id":"b","name":"b","parentId":"r","type":"note","attributes":[{"name":"points",)"
                               R"("size":4294967295,"values":""},{"name":"gallery","values":""}]}],"rootNodeId":"r"})",
         true},
        {"attributes of the other kind and unknown", R"({"nodes":[{"id":"r","type":"root"},{"id":"a","parentId":"r",)"
                                                     R"("type":"note","attributes":[{"name":"points","value":"AQ=="},)"
                                                     R"({"name":"colour","value":"AA=="},{"name":"text","values":"AQ==",)"
                                                     R"("size":1},{"name":"text","value":"Ag=="}]}],"rootNodeId":"r"})",
         true},
        {"an id twice and an empty name", R"({"nodes":[{"id":"r","type":"root","name":"first"},{"id":"r","type":"root",)"
                                          R"("name":""}],"rootNodeId":"r"})",
         true},
        {"orphans and a parent below its child", R"({"nodes":[{"id":"r","type":"root"},{"id":"o","parentId":"gone",)"
                                                 R"("type":"group"},{"id":"o1","parentId":"o","type":"note"},{"id":"p",)"
                                                 R"("type":"note"},{"id":"c","parentId":"d","type":"note"},{"id":"d",)"
                                                 R"("parentId":"c","type":"note"}],"rootNodeId":"r"})",
         true},
        {"an unknown node type", R"({"nodes":[)" + kRoot + R"(,{"id":"x","parentId":"r","type":"alien"}],"rootNodeId":"r"})", true},
        {"a node without an id", R"({"nodes":[)" + kRoot + R"(,{"parentId":"r","type":"note"}],"rootNodeId":"r"})", true},
        {"no root id", R"({"nodes":[)" + kRoot + "]}", true},
        {"a missing root", R"({"nodes":[)" + kRoot + R"(],"rootNodeId":"s"})", true},
        {"no nodes", R"({"rootNodeId":"r"})", true},
        {"an empty object", "{}", true},
        {"deep skipped value", R"({"x":)" + nested(30) + R"(,"nodes":[)" + kRoot + R"(],"rootNodeId":"r"})", true},
        {"many notes", manyNotes(20000), true},

        {"a key twice in a node", R"({"nodes":[{"id":"a","id":"r","type":"root"}],"rootNodeId":"r"})", false},
        {"nodes twice", R"({"nodes":[{"id":"a","type":"root"}],"nodes":[)" + kRoot + R"(],"rootNodeId":"r"})", false, true},
        {"a value twice", R"({"nodes":[{"id":"r","type":"root","attributes":[{"name":"title","value":"AQ==","value":"Ag=="}]}],)"
                          R"("rootNodeId":"r"})",
         false},
        {"the root id twice", R"({"nodes":[)" + kRoot + R"(],"rootNodeId":"s","rootNodeId":"r"})", false},
        {"a lone leading surrogate", R"({"nodes":[{"id":"r","name":"a\ud800b","type":"root"}],"rootNodeId":"r"})", false},
        {"a lone trailing surrogate", R"({"nodes":[{"id":"r\udc00","type":"root"}],"rootNodeId":"r\udc00"})", false},
        {"an escape JSON lacks", R"({"nodes":[{"id":"r","name":"\a\q","type":"root"}],"rootNodeId":"r"})", false},
        {"a raw control character", "{\"nodes\":[{\"id\":\"r\",\"name\":\"a\x01\",\"type\":\"root\"}],\"rootNodeId\":\"r\"}", false},
        {"a byte order mark", "\xef\xbb\xbf{\"nodes\":[" + kRoot + "],\"rootNodeId\":\"r\"}", false},
        {"a size with a fraction", R"({"nodes":[)" + kRoot + R"(,{"id":"a","parentId":"r","type":"note","attributes":[)"
                                   R"({"name":"points","size":2.9,"values":""}]}],"rootNodeId":"r"})",
         false},
        {"a number beyond a double", R"({"x":1e400,"nodes":[)" + kRoot + R"(],"rootNodeId":"r"})", false},
        {"a number beyond 64 bits", R"({"x":18446744073709551615,"nodes":[)" + kRoot + R"(],"rootNodeId":"r"})", false},
        {"a size that is text", R"({"nodes":[)" + kRoot + R"(,{"id":"a","parentId":"r","type":"note","attributes":[)"
                                R"({"name":"points","size":"2","values":""}]}],"rootNodeId":"r"})",
         false},
        {"an id that is a number", R"({"nodes":[{"id":5,"type":"root"}],"rootNodeId":"r"})", false},
        {"nodes that are an object", R"({"nodes":{"a":1},"rootNodeId":"r"})", false},
        {"a node that is a number", R"({"nodes":[1,)" + kRoot + R"(],"rootNodeId":"r"})", false},
        {"attributes that are text", R"({"nodes":[{"id":"r","type":"root","attributes":"x"}],"rootNodeId":"r"})", false},
        {"an array at the top", "[" + kRoot + "]", false},
        {"deeper than the one-pass reader goes", R"({"x":)" + nested(40) + R"(,"nodes":[)" + kRoot + R"(],"rootNodeId":"r"})", false},
        {"too deep for Qt", R"({"x":)" + nested(1100) + R"(,"nodes":[)" + kRoot + R"(],"rootNodeId":"r"})", false},
        {"empty", "", false},
        {"a number at the top", "1", false},
        {"cut short", R"({"nodes":[{"id":"r","type":"ro)", false},
        {"garbage at the end", "{}x", false},
        {"a trailing comma", R"({"nodes":[)" + kRoot + R"(,],"rootNodeId":"r"})", false},
        {"a missing colon", R"({"nodes" [],"rootNodeId":"r"})", false},
        {"an overlong UTF-8 sequence", "{\"nodes\":[{\"id\":\"r\xc0\x80\",\"type\":\"root\"}],\"rootNodeId\":\"r\"}", false},
        {"a comment", R"({/* c */"nodes":[)" + kRoot + R"(],"rootNodeId":"r"})", false},
    };
    for (const Case& c : cases) {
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
