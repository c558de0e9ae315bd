#include "ClientTestSupport.h"

#include "client/ClientDocumentHandler.h"
#include "client/ClientObjectMap.h"
#include "client/DocumentInfo.h"
#include "client/Documents.h"
#include "core/DocumentState.h"
#include "protocol/MessageDocumentChangeState.h"
#include "protocol/MessageDocumentInfoList.h"
#include "protocol/MessageDocumentInfoUpdate.h"

#include "support/GoldenBytes.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

using namespace ClientTest;
using TestSupport::WireBuilder;

namespace {

Korrin::MessageDocumentInfoList::Info record(const QByteArray& id, const QByteArray& state = "active_autosave")
{
    Korrin::MessageDocumentInfoList::Info info;
    info.name = QStringLiteral("Name of ") + QString::fromUtf8(id);
    info.version = 3;
    info.typeName = "qv-brevia";
    info.documentId = id;
    info.stateName = state;
    info.hasMainPassword = true;
    info.size = 4096;
    info.created = Ferrow::TimeStamp(int64_t(1) << 24);
    info.modified = Ferrow::TimeStamp(int64_t(2) << 24);
    return info;
}

Korrin::MessageDocumentInfoList infoList(bool complete, QVector<Korrin::MessageDocumentInfoList::Info> records)
{
    Korrin::MessageDocumentInfoList message;
    message.completeList = complete;
    message.documents = std::move(records);
    return message;
}

class ClientDocumentHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client.open();
        client.completeHandshake();
        ASSERT_EQ(client.connection->state(), Korrin::Connected);
        ASSERT_TRUE(core().documentHandler());
    }

    Korrin::ClientToServerConnectionInternal& core() { return *client.connection->core(); }
    Korrin::Documents& documents() { return *client.connection->documents(); }

    InProcessClient client;
};

void pumpUntil(InProcessClient& client, const std::function<bool()>& done)
{
    ASSERT_TRUE(TestSupport::pumpUntil(*client.manager, done));
}

TEST_F(ClientDocumentHandlerTest, TheListIsAskedForOnceAndBothCallersGetTheSameObject)
{
    auto first = client.connection->requestListOfAllDocumentsFromServer();
    auto second = client.connection->requestListOfAllDocumentsFromServer();
    ASSERT_TRUE(client.server->waitForBundles(8, 1));
    EXPECT_BYTES_EQ(client.server->receivedOn(8)[0], WireBuilder().u32(402).bytes());

    int received = 0;
    documents().eventAddListener("documents-received", &documents(), Ostrel::Node::SYNCHRONOUS,
                                 [&](const Ferrow::BinaryData&) { ++received; });
    client.server->send(8, bundleOf(infoList(true, {record("doc-1"), record("doc-2", "archived")})));
    pumpUntil(client, [&] { return second.isReady(); });
    ASSERT_TRUE(first.isReady());
    EXPECT_EQ(first.value().get(), &documents());
    EXPECT_EQ(second.value().get(), &documents());
    EXPECT_EQ(received, 1);
    EXPECT_EQ(client.server->receivedOn(8).size(), 1u);

    ASSERT_EQ(documents().documentCount(), 2);
    const std::shared_ptr<Korrin::DocumentInfo> info = documents().findDocumentInfoById("doc-1");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->documentName(), QStringLiteral("Name of doc-1"));
    EXPECT_EQ(info->documentVersion(), 3);
    EXPECT_EQ(info->documentType(), QByteArray("qv-brevia"));
    EXPECT_TRUE(info->hasMainPassword());
    EXPECT_FALSE(info->hasAccessPassword());
    EXPECT_EQ(info->size(), 4096u);
    EXPECT_EQ(info->createdTimestamp(), Ferrow::TimeStamp(int64_t(1) << 24));
    EXPECT_EQ(info->modifiedTimestamp(), Ferrow::TimeStamp(int64_t(2) << 24));
    EXPECT_EQ(info->documentHandler(), core().documentHandler());
    EXPECT_EQ(documents().findDocumentInfoById("doc-2")->documentState(), Korrin::Archived);

    // A later call is answered from the same list without asking again.
    auto third = client.connection->requestListOfAllDocumentsFromServer();
    EXPECT_TRUE(third.isReady());
    EXPECT_EQ(client.server->receivedOn(8).size(), 1u);
}

TEST_F(ClientDocumentHandlerTest, PushedEntriesUpdateTheListInPlace)
{
    client.server->send(8, bundleOf(infoList(false, {record("doc-1")})));
    pumpUntil(client, [&] { return documents().documentCount() == 1; });
    const std::shared_ptr<Korrin::DocumentInfo> info = documents().findDocumentInfoById("doc-1");
    Korrin::MessageDocumentInfoUpdate unknown;
    unknown.documentId = "not-listed";
    client.server->send(8, bundleOf(unknown, infoList(false, {record("doc-1", "archived")})));
    pumpUntil(client, [&] { return info->documentState() == Korrin::Archived; });
    EXPECT_EQ(documents().findDocumentInfoById("doc-1"), info);
    EXPECT_EQ(documents().documentCount(), 1);
    EXPECT_EQ(client.connection->state(), Korrin::Connected);
}

TEST_F(ClientDocumentHandlerTest, UpdateAndStateChangeAreAppliedInOrder)
{
    client.server->send(8, bundleOf(infoList(false, {record("doc-1")})));
    pumpUntil(client, [&] { return documents().documentCount() == 1; });
    const std::shared_ptr<Korrin::DocumentInfo> info = documents().findDocumentInfoById("doc-1");

    TestSupport::TraceCapture trace;
    Korrin::MessageDocumentInfoUpdate update;
    update.documentId = "doc-1";
    update.size = 99;
    update.modified = Ferrow::TimeStamp(int64_t(9) << 24);
    Korrin::MessageDocumentChangeState bad;
    bad.documentId = "doc-1";
    bad.stateName = "sleeping";
    Korrin::MessageDocumentChangeState disabled = bad;
    disabled.stateName = "disabled_autosave";
    client.server->send(8, bundleOf(update, bad, disabled));
    pumpUntil(client, [&] { return info->documentState() == Korrin::DisabledAutosave; });
    EXPECT_EQ(info->size(), 99u);
    EXPECT_EQ(info->modifiedTimestamp(), Ferrow::TimeStamp(int64_t(9) << 24));
    EXPECT_EQ(trace.count("ClientDocumentHandler::processDocumentChangeState # Bad state sleeping"), 1);
    EXPECT_EQ(client.connection->state(), Korrin::Connected);
}

TEST_F(ClientDocumentHandlerTest, UnknownTypeStopsTheConnectionAfterPerformingWhatCameBefore)
{
    TestSupport::TraceCapture trace;
    QByteArray bundle = bundleOf(infoList(false, {record("doc-1")}));
    bundle += WireBuilder().u32(400).str("doc-1").bytes();
    client.server->send(8, bundle);
    pumpUntil(client, [&] { return client.connection->state() == Korrin::ConnectionFailedPermanent; });
    pumpUntil(client, [&] { return documents().documentCount() == 1; });
    EXPECT_EQ(client.connection->latestErrorString(),
              QStringLiteral("Early problem in document handler: ActionFactory::addActionsToList # Missing factory"));
    EXPECT_EQ(trace.count("ActionFactory::addActionsToList # Missing factory 400"), 1) << trace.text().constData();
    EXPECT_EQ(trace.count("after 403 (1)"), 1) << trace.text().constData();
}

TEST_F(ClientDocumentHandlerTest, ARecordWithAnUnknownStateStopsTheConnectionAndIsNotListed)
{
    client.server->send(8, bundleOf(infoList(false, {record("doc-1", "sleeping"), record("doc-2")})));
    pumpUntil(client, [&] { return client.connection->state() == Korrin::ConnectionFailedPermanent; });
    EXPECT_EQ(client.connection->latestErrorString(),
              QStringLiteral("Problem in document handler: ClientDocumentHandler::processDocumentInfo # parsing failed"));
    EXPECT_EQ(documents().documentCount(), 0);
}

TEST_F(ClientDocumentHandlerTest, FailingForGoodInvalidatesEveryDocument)
{
    client.server->send(8, bundleOf(infoList(false, {record("doc-1"), record("doc-2", "disabled_autosave")})));
    pumpUntil(client, [&] { return documents().documentCount() == 2; });
    client.connection->close();
    for (const std::shared_ptr<Korrin::DocumentInfo>& info : documents().documents())
        EXPECT_EQ(info->documentState(), Korrin::Invalidated) << info->documentId().constData();
}

TEST(ClientObjectMap, WireIdsStartAboveAMillionAndStayWithTheirDocument)
{
    Korrin::ClientObjectMap map;
    auto one = std::make_shared<Korrin::DocumentInfo>();
    one->setDocumentId("doc-1");
    auto two = std::make_shared<Korrin::DocumentInfo>();
    EXPECT_EQ(map.getOrAllocateDocumentWireId(one->id(), one), 1000001u);
    EXPECT_EQ(map.getOrAllocateDocumentWireId(two->id(), two), 1000002u);
    EXPECT_EQ(map.getOrAllocateDocumentWireId(one->id(), one), 1000001u);
    EXPECT_EQ(map.findDocumentInfoById("doc-1"), one);
    map.erase(one->id());
    EXPECT_EQ(map.wireIdOf(one->id()), 0u);
    EXPECT_EQ(map.findDocumentInfoById("doc-1"), nullptr);
    EXPECT_EQ(map.getOrAllocateDocumentWireId(one->id(), one), 1000003u);
}

} // namespace
