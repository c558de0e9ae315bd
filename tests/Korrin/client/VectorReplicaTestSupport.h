#pragma once

// A connected replica holding a node with one vector attribute of each linked element type, the wire
// messages of vectors, and what the client sends on stream 2.
#include "DocumentReplicaTestSupport.h"

#include "client/AttributeMonitorVectorContainer.h"
#include "client/ClientAttributeVectorLink.h"
#include "client/DocumentMonitor.h"
#include "client/Element.h"
#include "protocol/MessageAttributeVectorChanged.h"
#include "protocol/MessageAttributeVectorElementChanged.h"
#include "protocol/MessageAttributeVectorElementErased.h"
#include "protocol/MessageAttributeVectorElementInsert.h"
#include "protocol/MessageAttributeVectorIntroduceFull.h"
#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageDocumentEnd.h"

#include "ostrel/AttributeVectorContainer.h"
#include "support/GoldenBytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace ClientTest {

using Point = Zephrin::Vector2T<float>;

// An element with one vector attribute of each linked element type.
class VectorNode : public Korrin::Element
{
public:
    Ostrel::AttributeVectorContainer<int> ints{this, "ints"};
    Ostrel::AttributeVectorContainer<float> floats{this, "floats"};
    Ostrel::AttributeVectorContainer<long> longs{this, "longs"};
    Ostrel::AttributeVectorContainer<Point> points{this, "points"};
    Ostrel::AttributeVectorContainer<Ferrow::ColorPMA> colors{this, "colors"};
    Ostrel::AttributeVectorContainer<Glenmar::BezierNode> path{this, "path"};
};

// The elements' bytes back to back, built without the code under test.
template <typename T>
QByteArray elementBytes(const std::vector<T>& values)
{
    return QByteArray(reinterpret_cast<const char*>(values.data()), int(values.size() * sizeof(T)));
}

inline Korrin::MessageAttributeVectorIntroduceFull vectorIntroduce(uint32_t node, uint32_t wireId, uint32_t typeId,
                                                                   const QByteArray& name, uint32_t count,
                                                                   const QByteArray& elements)
{
    Korrin::MessageAttributeVectorIntroduceFull message;
    message.nodeWireId = node;
    message.wireId = wireId;
    message.typeId = typeId;
    message.name = name;
    message.elementCount = count;
    message.elements = elements;
    return message;
}

template <typename Message>
Message elementMessage(uint32_t wireId, uint32_t index, const QByteArray& element)
{
    Message message;
    message.wireId = wireId;
    message.index = index;
    message.value = element;
    return message;
}

inline Korrin::MessageAttributeVectorElementErased elementErased(uint32_t wireId, uint32_t index)
{
    Korrin::MessageAttributeVectorElementErased message;
    message.wireId = wireId;
    message.index = index;
    return message;
}

inline Korrin::MessageAttributeVectorChanged vectorChanged(uint32_t wireId, uint32_t count, const QByteArray& elements)
{
    Korrin::MessageAttributeVectorChanged message;
    message.wireId = wireId;
    message.elementCount = count;
    message.elements = elements;
    return message;
}

// One node-vector-changed report of the document monitor: attribute name, event type, index.
using VectorReport = std::tuple<QByteArray, uint32_t, int>;

// The replica holds the root (read id 1, guid "g-root") and a vector node "v" under it (read id 2, guid
// "g-v"); the server has sent no vector yet. The document monitor's vector reports are recorded.
class VectorReplica : public DocumentReplicaTest
{
protected:
    void SetUp() override
    {
        DocumentReplicaTest::SetUp();
        replica().elementFactory()->addFactory<VectorNode>("vector_node");
        serverSends([this] { return replica().isComplete(); }, Korrin::MessageDocumentBegin(),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "g-root", 1, 0, "root", "node"),
                    nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-v", 2, 1, "v", "vector_node"),
                    Korrin::MessageDocumentEnd());
        ASSERT_EQ(replica().state(), Korrin::Connected);
        node = dynamic_cast<VectorNode*>(document->documentRoot()->attribute("v"));
        ASSERT_NE(node, nullptr);
        replica().documentMonitor().onNodeVectorChanged<VectorNode>(
            m_token, [this](VectorNode*, Ostrel::AttributeContainerBase* attribute, const Ostrel::AttributeEvent* event) {
                reports.emplace_back(attribute->name(), event->type, event->index);
            });
        m_sentBefore = client.server->receivedOn(2).size();
    }

    Korrin::AttributeMonitorVectorContainer* monitorOf(const Ostrel::Attribute& attribute)
    {
        const std::shared_ptr<Korrin::AttributeMonitor> monitor =
            replica().objectMap().attributes.findObjectByLocalId(&attribute);
        return monitor ? monitor->asVectorContainerMonitor() : nullptr;
    }

    // What the first local message of a node the server introduced brings along: the root's and the
    // node's own introductions (write ids 1 and 2).
    static std::vector<QByteArray> hostIntroductions()
    {
        return {bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE_ROOT, "g-root", 1, 0, "root", "node")),
                bundleOf(nodeIntroduce(Korrin::MESSAGE_NODE_INTRODUCE, "g-v", 2, 1, "v", "vector_node"))};
    }

    VectorNode* node = nullptr;
    std::vector<VectorReport> reports;

private:
    std::shared_ptr<int> m_token = std::make_shared<int>(0);
};

} // namespace ClientTest
