/*
 * Supplies the round trip for import tests: a registered document becomes a snapshot, the snapshot
 * an import message, and the message, once received by the channel, an answer. Snapshot and answer
 * both arrive later, so snapshotOf() and importResponse() run the server until they are there.
 * Tests damage a snapshot between these steps to provoke a refusal.
 */
#pragma once

#include "DocumentChannelFixture.h"

#include "documents/DocumentJSON.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerNode.h"
#include "protocol/MessageDocumentJSONImport.h"
#include "protocol/MessageDocumentJSONImportResponse.h"
#include "documents/json/JSONStorageDocument.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <optional>
#include <vector>

namespace ImportTests {

using namespace Korrin;

// A lower-case UUID, as the import refuses ids of another form.
inline constexpr const char* kNewId = "5b0f3c2e-8a41-4d7e-9c35-2f6a1b0e9d47";

// Inflates a compressed JSON object, lets the callback edit it in place and compresses it again.
// Input that doesn't parse reaches the callback as an empty object, not as an error.
inline QByteArray recompressed(const QByteArray& compressed, const std::function<void(QJsonObject&)>& change)
{
    QJsonObject object = QJsonDocument::fromJson(qUncompress(compressed)).object();
    change(object);
    return qCompress(QJsonDocument(object).toJson());
}

// Snapshots of documents of the registry imported again through the client's document channel.
class DocumentJsonImportTest : public DocumentChannelFixture
{
protected:
    // A personal folder with a folder node and its name, registered and stored.
    std::shared_ptr<ServerDocument> folderDocument(const QByteArray& id)
    {
        const auto document = server->addStoredDocument(id, "personal-folder", "Plans");
        document->setVersion(JSONStorageDocument::currentJSONVersion("personal-folder"));
        auto folder = std::make_shared<ServerNode>(document.get());
        folder->name = "f1";
        folder->type = "brevia_folder";
        // Includes the document id, so folders of two documents differ: "pf-src" gives
        // "guid-f1-pf-src".
        folder->guid = "guid-f1-" + id;
        document->rootNode()->addChildNode(folder, false);
        folder->addChildAttribute(
            ServerAttributeSimple::createT<QString>(document.get(), "folder-name", QStringLiteral("Q3")), false);
        return document;
    }
    DocumentJSON snapshotOf(const std::shared_ptr<ServerDocument>& document)
    {
        std::optional<DocumentJSON> result;
        // The callback fills a local variable, which is why the wait follows here. If no snapshot
        // comes, the expectation fails and an empty one is returned.
        document->requestDocumentJSON(server->channelMainThreadExecutor(),
                                      [&result](const DocumentJSON& json) { result = json; });
        EXPECT_TRUE(server->runUntil([&result] { return result.has_value(); }));
        return result.value_or(DocumentJSON());
    }
    static MessageDocumentJSONImport importOf(const DocumentJSON& json, const QByteArray& id = kNewId)
    {
        MessageDocumentJSONImport message;
        message.documentId = id;
        // A fixed number that tests look for in the answer.
        message.requestId = 31;
        message.metadata = json.info;
        message.nodes = json.nodes;
        message.assets = QVector<AssetInfo>(json.assets.begin(), json.assets.end());
        return message;
    }
    std::vector<MessageDocumentJSONImportResponse> importResponses() const
    {
        return connection->sentOf<MessageDocumentJSONImportResponse>(MESSAGE_DOCUMENT_JSON_IMPORT_RESPONSE);
    }
    MessageDocumentJSONImportResponse importResponse()
    {
        EXPECT_TRUE(server->runUntil([this] { return !importResponses().empty(); }));
        return connection->only<MessageDocumentJSONImportResponse>(MESSAGE_DOCUMENT_JSON_IMPORT_RESPONSE);
    }
};

} // namespace ImportTests
