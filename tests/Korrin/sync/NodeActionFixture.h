#pragma once

#include "SyncServerFixture.h"

#include "support/ValueBytes.h"

#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageFlush.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "protocol/MessageNodeHostChange.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageNodeRepeatHostQuery.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"

#include <memory>

// Node-sync bundles as a client writes them: messages appended in order, sent on stream 2.
class NodeSyncWire
{
public:
    NodeSyncWire& add(const Korrin::MessageObject& message)
    {
        message.write(m_writer);
        return *this;
    }
    NodeSyncWire& select(uint32_t documentWireId)
    {
        Korrin::MessageDocumentConnectionActive m;
        m.documentWireId = documentWireId;
        return add(m);
    }
    NodeSyncWire& introduce(Korrin::MessageType type, const QByteArray& guid, uint32_t readId, uint32_t hostId,
                            const QByteArray& typeName, const QByteArray& name)
    {
        Korrin::MessageNodeIntroduce m;
        m.type = type;
        m.guid = guid;
        m.wireId = readId;
        m.hostWireId = hostId;
        m.typeName = typeName;
        m.name = name;
        return add(m);
    }
    NodeSyncWire& node(const QByteArray& guid, uint32_t readId, uint32_t hostId, const QByteArray& typeName,
                       const QByteArray& name)
    {
        return introduce(Korrin::MESSAGE_NODE_INTRODUCE, guid, readId, hostId, typeName, name);
    }
    NodeSyncWire& move(uint32_t readId, uint32_t hostId)
    {
        Korrin::MessageNodeHostChange m;
        m.wireId = readId;
        m.hostWireId = hostId;
        return add(m);
    }
    NodeSyncWire& remove(const QByteArray& guid)
    {
        Korrin::MessageNodeDeleteByGuid m;
        m.guid = guid;
        return add(m);
    }
    // A simple attribute introduced with its value; text unless told.
    NodeSyncWire& attribute(uint32_t readId, uint32_t nodeId, const QByteArray& name, const QByteArray& value,
                            uint32_t typeId = Brisko::ValueTypeId::Text)
    {
        Korrin::MessageAttributeSimpleIntroduce m;
        m.wireId = readId;
        m.nodeWireId = nodeId;
        m.typeId = typeId;
        m.name = name;
        m.value = value;
        return add(m);
    }
    NodeSyncWire& change(uint32_t readId, const QByteArray& value)
    {
        Korrin::MessageAttributeSimpleChange m;
        m.wireId = readId;
        m.value = value;
        return add(m);
    }
    static QByteArray text(const QString& value) { return TestSupport::textBytes(value); }
    NodeSyncWire& begin(uint64_t id) { return add(Korrin::MessageTransactionBegin(id)); }
    NodeSyncWire& commit(uint64_t id) { return add(Korrin::MessageTransactionEnd(id, 1)); }
    QByteArray bytes() const { return m_bundle.bytes(); }

private:
    Brisko::BundleCore m_bundle;
    Korrin::MessageWriter m_writer{m_bundle, nullptr, Korrin::kProtocol_3_2_0};
};

// Two logged-in clients, "caller" and "other", subscribed under wire id 1 to one document that both have
// received in full; what they received until then is cleared.
class NodeActionFixture : public SyncServerFixture
{
protected:
    // Logs "caller" in through the in-process transport and "other" over TCP: connections 0 and 1.
    void logInBoth()
    {
        ASSERT_TRUE(started);
        caller = logIn(Transport::InProcess);
        other = logIn(Transport::Tcp);
    }

    void subscribeBoth(const std::shared_ptr<Korrin::ServerDocument>& document)
    {
        ASSERT_NO_FATAL_FAILURE(logInBoth());
        subscribeLoggedIn(document);
    }

    void subscribeLoggedIn(const std::shared_ptr<Korrin::ServerDocument>& document)
    {
        callerLink = subscribe(*connection(0), document, 1);
        otherLink = subscribe(*connection(1), document, 1);
        ASSERT_TRUE(caller->waitForMessage(2, Korrin::MESSAGE_DOCUMENT_END));
        ASSERT_TRUE(other->waitForMessage(2, Korrin::MESSAGE_DOCUMENT_END));
        caller->clear();
        other->clear();
    }

    // Sends a transaction of the wire's actions under the id and waits for its response.
    TestSupport::SyncTestClient::Message commit(uint64_t id, NodeSyncWire& actions, Client* sender = nullptr)
    {
        Client& client = sender ? *sender : *caller;
        actions.commit(id);
        client.send(2, actions.bytes());
        TestSupport::SyncTestClient::Message response;
        EXPECT_TRUE(TestSupport::waitFor([&] {
            for (const auto& m : client.messages(2)) {
                if (m.type == Korrin::MESSAGE_TRANSACTION_RESPONSE && m.transactionId == id) {
                    response = m;
                    return true;
                }
            }
            return false;
        }));
        return response;
    }

    // Waits until a flush sent after everything before it is answered, so that nothing more is on its way.
    void settle(TestSupport::SyncTestClient& client, int32_t flushId)
    {
        Brisko::BundleCore bundle;
        Korrin::MessageWriter writer(bundle, nullptr, Korrin::kProtocol_3_2_0);
        Korrin::MessageFlush(flushId).write(writer);
        client.send(10, bundle.bytes());
        ASSERT_TRUE(TestSupport::waitFor([&] {
            for (const auto& m : client.messages(10)) {
                if (m.value == static_cast<uint32_t>(flushId))
                    return true;
            }
            return false;
        }));
    }

    std::unique_ptr<Client> caller;
    std::unique_ptr<Client> other;
    std::shared_ptr<Korrin::ServerDocumentConnection> callerLink;
    std::shared_ptr<Korrin::ServerDocumentConnection> otherLink;
};
