#pragma once

#include "SyncServerFixture.h"

#include "support/protocol/ClientBundle.h"
#include "support/sync/NodeSyncWire.h"

#include "protocol/MessageFlush.h"
#include "protocol/MessageNodeRepeatHostQuery.h"

#include <memory>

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
        const auto response = client.waitForTransactionResponse(id);
        EXPECT_TRUE(response);
        return response.value_or(TestSupport::SyncTestClient::Message());
    }

    // Waits until a flush sent after everything before it is answered, so that nothing more is on its way.
    void settle(TestSupport::SyncTestClient& client, int32_t flushId)
    {
        client.send(10, (TestSupport::ClientBundle() << Korrin::MessageFlush(flushId)).bytes());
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
