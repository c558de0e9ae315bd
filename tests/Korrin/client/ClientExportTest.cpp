#include "ClientTestSupport.h"
#include "ExportTestSupport.h"

#include "client/ClientDocumentHandler.h"
#include "client/DocumentInfo.h"
#include "client/ExportFile.h"
#include "client/ExportProgress.h"
#include "protocol/MessageAssetDownloadResponse.h"
#include "protocol/MessageDocumentJSONResponse.h"

#include "support/TraceCapture.h"

#include "ferrow/TemporaryDir.h"

#include <QFile>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace ClientTest;
using State = Korrin::ExportProgress::State;

namespace {

// A handshaken client exporting "doc-1" (no assets) into a temporary directory; the scripted server
// answers the document requests on stream 8.
class ClientExport : public HandshakenClientTest
{
protected:
    void SetUp() override
    {
        HandshakenClientTest::SetUp();
        handler = core().documentHandler();
        info = std::make_shared<Korrin::DocumentInfo>(handler);
        info->setDocumentId("doc-1");
        info->setDocumentType("canvas");
    }

    std::shared_ptr<Korrin::ExportProgress> startExport(const QString& path)
    {
        auto progress = client.connection->exportDocument(info, path, {}, Korrin::MainPassword, true);
        if (progress) {
            progress->status.addListener([this, raw = progress.get()](Ostrel::Attribute*, int) {
                states.push_back(raw->status.value());
            }, Ostrel::Attribute::ROLE_CHANGE);
        }
        return progress;
    }

    void answer(uint32_t requestId, Korrin::MessageDocumentJSONResponse::Status status, const QString& text = {},
                const QVector<Korrin::AssetInfo>& assets = {})
    {
        Korrin::MessageDocumentJSONResponse response;
        response.documentId = "doc-1";
        response.requestId = requestId;
        response.status = status;
        response.message = text;
        if (status == Korrin::MessageDocumentJSONResponse::Success) {
            response.metadata = ExportTest::compressedJson(QJsonObject{{"name", "Plans"}});
            response.nodes = ExportTest::compressedJson(QJsonObject{{"root", QJsonObject()}});
            response.assets = assets;
        }
        pump();
        client.server->send(8, bundleOf(response));
    }

    bool finishes(const std::shared_ptr<Korrin::ExportProgress>& progress)
    {
        return waitFor([&] {
            pump();
            const State state = progress->status.value();
            return state == Korrin::ExportProgress::ExportSuccess || state == Korrin::ExportProgress::ExportFailed
                || state == Korrin::ExportProgress::ExportFailedNoSpace;
        });
    }

    Ferrow::TemporaryDir dir;
    std::shared_ptr<Korrin::ClientDocumentHandler> handler;
    std::shared_ptr<Korrin::DocumentInfo> info;
    std::vector<State> states;
};

TEST_F(ClientExport, ADocumentWithoutAssetsIsWrittenAndTheExportForgotten)
{
    const QString path = dir.filePath(QStringLiteral("plans.export"));
    const auto progress = startExport(path);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->status.value(), Korrin::ExportProgress::WaitingForJson);
    // A second export of the same document to the same path while the first runs shares it.
    EXPECT_EQ(client.connection->exportDocument(info, path, {}, Korrin::MainPassword, true), progress);
    EXPECT_EQ(handler->exportCount(), 1u);
    answer(1, Korrin::MessageDocumentJSONResponse::Success);
    ASSERT_TRUE(finishes(progress));
    EXPECT_EQ(progress->message.value(), QStringLiteral("Export complete"));
    EXPECT_EQ(states, (std::vector<State>{Korrin::ExportProgress::WaitingForAssets, Korrin::ExportProgress::CopyingAssets,
                                          Korrin::ExportProgress::ExportSuccess}));
    EXPECT_EQ(handler->exportCount(), 0u);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(Korrin::ExportFile::canRead(&file));
    // Finished and forgotten: the same export starts anew.
    EXPECT_NE(client.connection->exportDocument(info, path, {}, Korrin::MainPassword, true), progress);
}

TEST_F(ClientExport, ARefusedDocumentEndsTheExportWithTheServersText)
{
    const QString path = dir.filePath(QStringLiteral("refused.export"));
    const auto progress = startExport(path);
    answer(1, Korrin::MessageDocumentJSONResponse::InvalidPassword, QStringLiteral("Wrong password"));
    ASSERT_TRUE(finishes(progress));
    EXPECT_EQ(progress->status.value(), Korrin::ExportProgress::ExportFailed);
    EXPECT_EQ(progress->message.value(), QStringLiteral("Wrong password"));
    EXPECT_EQ(handler->exportCount(), 0u);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(ClientExport, ATargetWhoseVolumeCannotBeMeasuredFailsAsNoSpace)
{
    TestSupport::TraceCapture trace;
    const QString path = dir.filePath(QStringLiteral("missing/folder/plans.export"));
    const auto progress = startExport(path);
    answer(1, Korrin::MessageDocumentJSONResponse::Success);
    ASSERT_TRUE(finishes(progress));
    EXPECT_EQ(progress->status.value(), Korrin::ExportProgress::ExportFailedNoSpace);
    EXPECT_EQ(progress->message.value(), QStringLiteral("Export file does not fit on the target drive"));
    EXPECT_EQ(trace.count("bytes available on"), 1);
    EXPECT_EQ(trace.count("ClientDocumentHandler::copyToExportFile # Export failed"), 1);
    EXPECT_EQ(handler->exportCount(), 0u);
}

TEST_F(ClientExport, AConnectionFailedForGoodEndsAWaitingExport)
{
    const auto progress = startExport(dir.filePath(QStringLiteral("lost.export")));
    client.connection->close();
    ASSERT_TRUE(finishes(progress));
    EXPECT_EQ(progress->status.value(), Korrin::ExportProgress::ExportFailed);
    EXPECT_EQ(progress->message.value(), QStringLiteral("Connection failed"));
}

// The same with a real asset store behind the connection manager.
class ClientExportAssets : public ClientExport
{
protected:
    void SetUp() override
    {
        client.manager = std::make_shared<Korrin::ConnectionManager>(assets.store, QMap<QByteArray, unsigned int>{});
        ClientExport::SetUp();
    }

    ExportTest::TestStore assets;
};

TEST_F(ClientExportAssets, AStoredAssetIsCopiedAndARefusedDownloadNoLongerHoldsTheExportBack)
{
    const Korrin::AssetInfo stored = assets.add("stored asset bytes", QStringLiteral("stored.png"));
    ExportTest::TestStore elsewhere;
    const Korrin::AssetInfo missing = elsewhere.add("missing asset bytes", QStringLiteral("missing.png"));
    const QString path = dir.filePath(QStringLiteral("with-assets.export"));
    const auto progress = startExport(path);
    answer(1, Korrin::MessageDocumentJSONResponse::Success, {}, {stored, missing});
    // The missing asset is asked for from its first byte; the export waits for it.
    ASSERT_TRUE(waitFor([&] {
        pump();
        return progress->status.value() == Korrin::ExportProgress::WaitingForAssets
            && client.connection->isDownloading(Korrin::AssetStorage::publicHash(missing.hash));
    }));
    Korrin::MessageAssetDownloadResponse refusal;
    refusal.requestId = 1;
    refusal.errorCode = Korrin::MessageAssetDownloadResponse::Refused;
    refusal.errorText = QStringLiteral("No such asset");
    core().processAssetDownloadResponse(refusal);
    ASSERT_TRUE(finishes(progress));
    EXPECT_EQ(progress->status.value(), Korrin::ExportProgress::ExportSuccess) << progress->message.value().toStdString();
    // The file carries the stored asset: reading it into a third store brings its bytes.
    ExportTest::TestStore reader;
    Korrin::ExportFile file;
    ASSERT_TRUE(file.read(path, reader.store));
    ASSERT_TRUE(ExportTest::waitForVerified(reader.store, stored.hash));
    EXPECT_EQ(reader.contentOf(stored.hash), "stored asset bytes");
}

} // namespace
