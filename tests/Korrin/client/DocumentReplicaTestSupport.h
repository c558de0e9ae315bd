#pragma once

#include "ClientTestSupport.h"

#include "client/ClientDocumentHandler.h"
#include "client/ClientNodeSyncHandler.h"
#include "client/ClientObjectMap.h"
#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "client/ElementFactory.h"
#include "protocol/MessageDocumentConnectionActive.h"

#include <memory>

namespace ClientTest {

// A handshaken client with one subscribed document: its replica is registered under a wire id, so that
// what the scripted server sends on stream 2 after selecting that id reaches it.
class DocumentReplicaTest : public HandshakenClientTest
{
protected:
    void SetUp() override
    {
        HandshakenClientTest::SetUp();
        client.manager->setElementFactory("canvas", std::make_shared<Korrin::ElementFactory>());
        info = std::make_shared<Korrin::DocumentInfo>();
        info->setDocumentType("canvas");
        info->setDocumentId("doc-1");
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

    std::shared_ptr<Korrin::DocumentInfo> info;
    uint32_t wireId = 0;
    std::shared_ptr<Korrin::DocumentConnection> document;
};

} // namespace ClientTest
