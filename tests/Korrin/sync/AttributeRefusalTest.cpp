// Attribute actions that name an attribute they cannot change, on a server without storage with two clients:
// outside a transaction the change is logged and dropped, in a commit the commit is refused with the
// condition's text; in neither does the attribute change or the other client hear of it.
#include "NodeActionFixture.h"

#include "documents/ServerAttributeVectorContainer.h"
#include "protocol/MessageAttributeIntroduceOnlyId.h"
#include "protocol/MessageAttributeVectorChanged.h"
#include "protocol/MessageAttributeVectorIntroduceFull.h"
#include "protocol/MessageTransactionResponse.h"

#include <functional>

using namespace Korrin;

namespace {

using Response = MessageTransactionResponse;

// The server's "shape" container, its introduction by the caller and the vector introduction in
// the test all use this one id, so the refusals below do not stem from differing vector types.
constexpr uint32_t kIntArray = 0x1000009;

// The root holds "n" (a note with the text "text", the integer vector "shape" and the asset "preview") and
// "m" (a "sealed" node whose "serial" clients may not write). The caller names root, n and m by read ids 1 to
// 3, and text, shape and preview by 10 to 12.
class AttributeRefusal : public NodeActionFixture
{
protected:
    void SetUp() override
    {
        ServerNodeTypeDefinition sealed;
        sealed.name = "sealed";
        ServerAttributeTypeDefinition serial;
        serial.name = "serial";
        serial.typeId = Brisko::ValueTypeId::Text;
        serial.readOnly = true;
        sealed.attributes.append(serial);
        // The type is registered before any "sealed" node is made, so the read-only rule for
        // "serial" is known when the caller tries to write it.
        nodeTypes->addType(sealed);
        document = makeDocument("doc-1");
        n = node(*document, "n");
        m = node(*document, "m", "sealed");
        textAttribute = text(*document, "text", QStringLiteral("old"));
        n->addChildAttribute(textAttribute, false);
        shape = std::make_shared<ServerAttributeVectorContainer>(document.get(), "shape", kIntArray);
        n->addChildAttribute(shape, false);
        // Created without a value, which is why it counts as 0 in attributes().
        preview = std::make_shared<ServerAttributeSimple>(document.get(), "preview", Brisko::ValueTypeId::Asset);
        n->addChildAttribute(preview, false);
        document->rootNode()->addChildNode(n, false);
        document->rootNode()->addChildNode(m, false);
        // A fatal assertion inside the helper would only leave the helper; this wrapper ends SetUp
        // as well.
        ASSERT_NO_FATAL_FAILURE(subscribeBoth(document));
        // The parent's read id has to be introduced before anything that refers to it: the root as
        // 1, then n and m below it as 2 and 3, then the attributes of node 2.
        NodeSyncWire wire;
        wire.select(1)
            .introduce(MESSAGE_NODE_INTRODUCE_ROOT, "guid-root", 1, 0, "canvas", "root")
            .node("guid-n", 2, 1, "note", "n")
            .node("guid-m", 3, 1, "sealed", "m")
            .add(onlyId(10, 2, Brisko::ValueTypeId::Text, "text"))
            .add(onlyId(11, 2, kIntArray, "shape"))
            .add(onlyId(12, 2, Brisko::ValueTypeId::Asset, "preview"));
        caller->send(2, wire.bytes());
        settle(*caller, 1);
        // Preview is the last introduction sent, so finding it under 12 shows that the server
        // worked through the whole batch and tied the id to the existing attribute.
        ASSERT_EQ(callerLink->attributeIds().findObjectByReadId(12), preview);
        caller->clear();
    }

    // Ties a read id to an attribute by node and name without carrying a value, so the setup
    // itself changes nothing.
    static MessageAttributeIntroduceOnlyId onlyId(uint32_t readId, uint32_t nodeId, uint32_t typeId, const QByteArray& name)
    {
        MessageAttributeIntroduceOnlyId message;
        message.wireId = readId;
        message.nodeWireId = nodeId;
        message.typeId = typeId;
        message.name = name;
        return message;
    }

    // What the document holds of the four attributes.
    QString attributes() const
    {
        const QString value = textAttribute->value<QString>().value_or(QStringLiteral("<none>"));
        // Text, number of vector elements, whether the asset has a value, and whether m has gained
        // a "serial". The start reads "old 0 0 0"; a vector change that slipped through would give
        // "old 1 0 0".
        return QStringLiteral("%1 %2 %3 %4")
            .arg(value)
            .arg(shape->count())
            .arg(preview->hasValue())
            .arg(m->childAttribute("serial") != nullptr);
    }

    std::shared_ptr<ServerDocument> document;
    std::shared_ptr<ServerNode> n;
    std::shared_ptr<ServerNode> m;
    std::shared_ptr<ServerAttributeSimple> textAttribute;
    std::shared_ptr<ServerAttributeVectorContainer> shape;
    std::shared_ptr<ServerAttributeSimple> preview;
};

TEST_F(AttributeRefusal, AnAttributeTheActionCannotChangeIsDroppedOutsideATransactionAndRefusesTheCommit)
{
    const QByteArray newText = NodeSyncWire::text(QStringLiteral("new"));
    // One element of the integer vector, four bytes long, to go with the element count of 1.
    const QByteArray oneInt(4, '\1');
    const auto vectorChange = [&](uint32_t readId) {
        MessageAttributeVectorChanged message;
        message.wireId = readId;
        message.elementCount = 1;
        message.elements = oneInt;
        return message;
    };
    const auto vectorIntroduction = [&](const QByteArray& name) {
        MessageAttributeVectorIntroduceFull message;
        message.nodeWireId = 2;
        // Read id 20 is unused by the setup, so the clash comes from the name on node 2 and not
        // from the id.
        message.wireId = 20;
        message.typeId = kIntArray;
        message.name = name;
        message.elementCount = 1;
        message.elements = oneInt;
        return message;
    };
    // The action writes into whichever wire it is given, so the same change can be sent bare and
    // inside a transaction. Code and text are compared only for the commit, as the bare change
    // gets no answer.
    struct Case
    {
        const char* name;
        std::function<void(NodeSyncWire&)> action;
        int32_t code;
        const char* text;
    };
    // Read ids choose the condition: 99 is unknown, 10 is the text, 11 the vector and 12 the
    // asset. The introductions go by node and name instead, with node 3 standing for the sealed m.
    const Case cases[] = {
        {"simple change, unknown read id", [&](NodeSyncWire& w) { w.change(99, newText); }, Response::LogicError,
         "Attribute not found"},
        {"simple change of a vector", [&](NodeSyncWire& w) { w.change(11, newText); }, Response::LogicError,
         "Simple attribute not found"},
        {"simple change of an asset", [&](NodeSyncWire& w) { w.change(12, newText); }, Response::LogicError,
         "Assets can't be modified using this API"},
        {"simple introduction of a read-only attribute", [&](NodeSyncWire& w) { w.attribute(20, 3, "serial", newText); },
         Response::InvalidArgument, "Tried to write to read-only attribute"},
        {"simple introduction over a vector", [&](NodeSyncWire& w) { w.attribute(20, 2, "shape", newText); },
         Response::LogicError, "Simple attribute not found"},
        {"vector introduction over a simple attribute", [&](NodeSyncWire& w) { w.add(vectorIntroduction("text")); },
         Response::LogicError, "Trying to reintroduce attribute with the different type"},
        {"vector change of a simple attribute", [&](NodeSyncWire& w) { w.add(vectorChange(10)); },
         Response::LogicError, "Attribute is not a vector"},
    };
    const QString untouched = attributes();
    ASSERT_EQ(untouched, QStringLiteral("old 0 0 0"));
    // Flushes and transactions draw on one counter, so no number repeats: the first case uses 101
    // and 102, the seventh 113 and 114.
    uint64_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeSyncWire outside;
        c.action(outside.select(1));
        caller->send(2, outside.bytes());
        // Without waiting for the flush, the two checks below could pass simply because the server
        // had not yet handled the change.
        settle(*caller, int32_t(++id));
        EXPECT_TRUE(caller->messages(2).empty());
        EXPECT_EQ(attributes(), untouched);

        NodeSyncWire wire;
        // The transaction is opened before the action is added, so the change belongs to it and
        // its failure refuses the commit.
        c.action(wire.select(1).begin(++id));
        const auto response = commit(id, wire);
        EXPECT_EQ(response.value, static_cast<uint32_t>(Response::Refused));
        EXPECT_EQ(response.code, c.code);
        EXPECT_EQ(response.text, QString::fromUtf8(c.text));
        EXPECT_EQ(attributes(), untouched);
        // Removes the commit's response, which would otherwise break the next case's check that a
        // bare change is answered with nothing.
        caller->clear();
    }
    // The other client is never cleared in the loop, so a single look at the end covers all cases,
    // both bare and committed.
    settle(*other, 1);
    EXPECT_TRUE(other->messages(2).empty());
}

} // namespace
