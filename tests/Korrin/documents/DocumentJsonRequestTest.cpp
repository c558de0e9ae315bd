/*
 * Requests documents as JSON and checks the reply, which holds a status, a text and, on success,
 * the compressed metadata and nodes. The reply is not sent at once, so tests run the server until
 * it is there. It can be refused because the document is missing, the user may not copy it or the
 * password doesn't fit. A handler destroyed in the meantime must cause no reply at all.
 */
#include "DocumentChannelFixture.h"

#include "protocol/MessageDocumentJSONImport.h"
#include "protocol/MessageDocumentJSONImportResponse.h"
#include "protocol/MessageDocumentJSONRequest.h"
#include "protocol/MessageDocumentJSONResponse.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Korrin;

namespace {

// Data that can't be inflated or parsed gives an empty object, so a lookup in it returns an empty
// string and the comparison fails without a crash.
QJsonObject inflated(const QByteArray& compressed)
{
    return QJsonDocument::fromJson(qUncompress(compressed)).object();
}

class DocumentJsonRequestTest : public DocumentChannelFixture
{
protected:
    static MessageDocumentJSONRequest jsonRequest(const QByteArray& id, const QString& password,
                                                  DocumentPasswordType type)
    {
        MessageDocumentJSONRequest message;
        message.documentId = id;
        message.password = password;
        message.passwordType = type;
        message.requestId = 55;
        return message;
    }
    std::vector<MessageDocumentJSONResponse> jsonResponses() const
    {
        return connection->sentOf<MessageDocumentJSONResponse>(MESSAGE_DOCUMENT_JSON_RESPONSE);
    }
};

TEST_F(DocumentJsonRequestTest, Outcomes)
{
    const auto locked = server->addStoredDocument("pf-1", "personal-folder", "Locked");
    protect(*locked, "main-pw", "access-pw");
    server->addStoredDocument("canvas-1", "qv-brevia", "Canvas");
    struct Case
    {
        const char* name;
        MessageDocumentJSONRequest message;
        MessageDocumentJSONResponse::Status status;
        QString text;
    };
    // The canvas has no password, so its refusal comes from the missing right alone. For pf-1 the
    // password must match its declared type: "main-pw" is refused as the access password and
    // accepted as the main one.
    const Case cases[] = {
        {"missing", jsonRequest("nothing", "", MainPassword), MessageDocumentJSONResponse::Failure,
         QStringLiteral("Missing document nothing")},
        {"copy not allowed", jsonRequest("canvas-1", "", MainPassword), MessageDocumentJSONResponse::Failure,
         QStringLiteral("Permission denied")},
        {"main password as access", jsonRequest("pf-1", "main-pw", AccessPassword),
         MessageDocumentJSONResponse::InvalidPassword, QStringLiteral("Invalid password")},
        {"access password", jsonRequest("pf-1", "access-pw", AccessPassword), MessageDocumentJSONResponse::Success, {}},
        {"main password", jsonRequest("pf-1", "main-pw", MainPassword), MessageDocumentJSONResponse::Success, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connect(alice);
        receive(c.message);
        // Fatal on failure, because at(0) below needs at least one reply.
        ASSERT_TRUE(server->runUntil([this] { return !jsonResponses().empty(); }));
        const auto reply = jsonResponses().at(0);
        // The reply leaves the document id empty even though the request named one, so a client
        // can match it only by the request id, here 55.
        EXPECT_EQ(reply.documentId, QByteArray());
        EXPECT_EQ(reply.requestId, 55u);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.message, c.text);
        if (c.status == MessageDocumentJSONResponse::Success) {
            // Metadata and nodes are compressed separately, so both are inflated to show that they
            // belong to the requested document.
            EXPECT_EQ(inflated(reply.metadata).value(QStringLiteral("id")).toString(), QStringLiteral("pf-1"));
            EXPECT_EQ(inflated(reply.nodes).value(QStringLiteral("rootNodeId")).toString(), QStringLiteral("root-pf-1"));
        }
    }
}

TEST_F(DocumentJsonRequestTest, AClientGoneBeforeTheSnapshotGetsNothing)
{
    server->addStoredDocument("pf-1", "personal-folder", "Folder");
    receive(jsonRequest("pf-1", "", MainPassword));
    // The connection outlives the handler and would still record a late reply.
    const auto* first = connection.get();
    handler.reset();
    // There is no reply to wait for, so the condition holds from the start.
    EXPECT_TRUE(server->runUntil([] { return true; }));
    EXPECT_TRUE(first->sent().empty());
}

TEST_F(DocumentJsonRequestTest, AnImportIsAnsweredAsNotConverted)
{
    // The id has the accepted form but metadata and nodes are left empty, so the refusal concerns
    // the data and not the id.
    MessageDocumentJSONImport message;
    message.documentId = "0f0e0d0c-0b0a-4908-8706-050403020100";
    message.requestId = 8;
    receive(message);
    ASSERT_TRUE(server->runUntil(
        [this] { return !connection->sentOf<MessageDocumentJSONImportResponse>(MESSAGE_DOCUMENT_JSON_IMPORT_RESPONSE).empty(); }));
    const auto reply = connection->only<MessageDocumentJSONImportResponse>(MESSAGE_DOCUMENT_JSON_IMPORT_RESPONSE);
    EXPECT_FALSE(reply.success);
    // The request id is returned on failure as well, so the client can tell which import was
    // refused.
    EXPECT_EQ(reply.requestId, 8u);
    EXPECT_EQ(reply.errorText, QStringLiteral("Could not convert the data"));
    EXPECT_EQ(server->documents()->findDocumentById(message.documentId), nullptr);
}

} // namespace
