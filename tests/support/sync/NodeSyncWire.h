/*
 * Builds the bytes of a client's bundle through chained calls. Each typed call fills one protocol
 * message and hands it to add(), which appends it to the one bundle held by the object, so the
 * order of calls is the order on the wire. Wire ids, guids and transaction ids are written as
 * given and not checked against each other, so the test has to keep them consistent or break them
 * on purpose. bytes() gives the result for sending.
 */
#pragma once

#include "support/ValueBytes.h"
#include "support/protocol/ClientBundle.h"

#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "protocol/MessageNodeHostChange.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageType.h"

#include "brisko/ValueTypeId.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// Node-sync bundles as a client writes them: messages appended in order, sent on stream 2.
class NodeSyncWire
{
public:
    NodeSyncWire& add(const Korrin::MessageObject& message)
    {
        m_bundle << message;
        return *this;
    }
    NodeSyncWire& select(uint32_t documentWireId)
    {
        Korrin::MessageDocumentConnectionActive m;
        m.documentWireId = documentWireId;
        return add(m);
    }
    // Takes the message type as an argument because root nodes use the same message body under
    // another type; node() is the short form for ordinary nodes.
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
    // Names the node by its guid, unlike move(), which takes the wire id from its introduction.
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
        // The type has to fit the bytes in value. The default goes with text(); any other value
        // needs its own typeId.
        m.typeId = typeId;
        m.name = name;
        m.value = value;
        return add(m);
    }
    // Carries no type, so value must be serialized as the type the attribute was introduced with.
    NodeSyncWire& change(uint32_t readId, const QByteArray& value)
    {
        Korrin::MessageAttributeSimpleChange m;
        m.wireId = readId;
        m.value = value;
        return add(m);
    }
    static QByteArray text(const QString& value) { return TestSupport::textBytes(value); }
    NodeSyncWire& documentEnd() { return add(Korrin::MessageDocumentEnd()); }
    // A bare type identifier, for bundles cut inside a message or naming no known message.
    NodeSyncWire& rawType(uint32_t type)
    {
        m_bundle.rawType(type);
        return *this;
    }
    NodeSyncWire& begin(uint64_t id) { return add(Korrin::MessageTransactionBegin(id)); }
    // Takes the same id as begin(): begin(7), change(...), commit(7) makes one transaction, whose
    // answer SyncTestClient::waitForTransactionResponse(7) then looks for.
    NodeSyncWire& commit(uint64_t id) { return add(Korrin::MessageTransactionEnd(id, 1)); }
    QByteArray bytes() const { return m_bundle.bytes(); }

private:
    TestSupport::ClientBundle m_bundle;
};
