#pragma once

#include "ClientTestSupport.h"

#include "client/ClientDocumentHandler.h"
#include "client/ClientNodeSyncHandler.h"
#include "client/ClientObjectMap.h"
#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "protocol/MessageAttributeIntroduceOnlyId.h"
#include "protocol/MessageDocumentConnectionActive.h"

#include "brisko/ValueTypeId.h"

#include "support/GoldenBytes.h"

#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <string>
#include <vector>

namespace ClientTest {

// The message with which a scripted server introduces an attribute by id.
inline Korrin::MessageAttributeIntroduceOnlyId attributeIntroduceOnlyId(uint32_t node, uint32_t attribute,
                                                                       const QByteArray& name,
                                                                       uint32_t typeId = Brisko::ValueTypeId::Int32)
{
    Korrin::MessageAttributeIntroduceOnlyId message;
    message.nodeWireId = node;
    message.wireId = attribute;
    message.typeId = typeId;
    message.name = name;
    return message;
}

// A handshaken client with one subscribed document: its replica is registered under a wire id, so that
// what the scripted server sends on stream 2 after selecting that id reaches it.
class DocumentReplicaTest : public HandshakenClientTest
{
protected:
    void SetUp() override
    {
        HandshakenClientTest::SetUp();
        info = canvasInfo();
        wireId = core().objectMap().getOrAllocateDocumentWireId(info->id(), info);
        document = Korrin::DocumentConnection::create(client.connection->core(), info);
        core().documentHandler()->addDocumentConnection(wireId, document);
    }

    Korrin::DocumentConnectionInternal& replica() { return *document->internal(); }

    // Sends the messages as one bundle on stream 2 after selecting the document, and pumps until done.
    template <typename... Messages>
    void serverSends(const std::function<bool()>& done, const Messages&... messages)
    {
        Korrin::MessageDocumentConnectionActive active;
        active.documentWireId = wireId;
        client.server->send(2, bundleOf(active, messages...));
        pumpUntil(done);
    }

    // The node-sync bundles sent since the set-up (or the last call), without the document selections.
    std::vector<QByteArray> sentSince(size_t count)
    {
        pump();
        EXPECT_TRUE(client.server->waitForBundles(2, m_sentBefore + count));
        Korrin::MessageDocumentConnectionActive active;
        active.documentWireId = wireId;
        const QByteArray selection = bundleOf(active);
        std::vector<QByteArray> sent;
        const std::vector<QByteArray> all = client.server->receivedOn(2);
        for (size_t i = m_sentBefore; i < all.size(); ++i) {
            if (all[i] != selection)
                sent.push_back(all[i]);
        }
        m_sentBefore = all.size();
        return sent;
    }

    // Exactly these bundles, in this order, are what the client sent since the last check.
    void expectSent(const std::vector<QByteArray>& expected)
    {
        const std::vector<QByteArray> sent = sentSince(expected.size());
        ASSERT_EQ(sent.size(), expected.size()) << describe(sent);
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_BYTES_EQ(sent[i], expected[i]) << "message " << i;
    }

    // The message type ids of each bundle, for failure output.
    static std::string describe(const std::vector<QByteArray>& bundles)
    {
        std::string text;
        for (const QByteArray& bundle : bundles) {
            uint32_t type = 0;
            if (bundle.size() >= 4)
                std::memcpy(&type, bundle.constData(), 4);
            text += std::to_string(type) + " ";
        }
        return text;
    }

    std::shared_ptr<Korrin::DocumentInfo> info;
    uint32_t wireId = 0;
    std::shared_ptr<Korrin::DocumentConnection> document;
    // How many node-sync bundles the server had received at the last check.
    size_t m_sentBefore = 0;
};

} // namespace ClientTest
