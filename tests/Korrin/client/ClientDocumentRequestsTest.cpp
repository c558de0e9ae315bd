#include "ClientTestSupport.h"

#include "client/ClientDocumentHandler.h"
#include "client/DocumentInfo.h"
#include "core/DocumentState.h"
#include "core/KorrinErrors.h"
#include "protocol/MessageDocumentChangeName.h"
#include "protocol/MessageDocumentChangePassword.h"
#include "protocol/MessageDocumentChangeResponse.h"
#include "protocol/MessageDocumentChangeState.h"
#include "protocol/MessageDocumentDelete.h"
#include "protocol/MessageDocumentJSONRequest.h"
#include "protocol/MessageDocumentJSONResponse.h"
#include "protocol/MessageDocumentLoadFromStorage.h"
#include "protocol/MessageDocumentSaveToStorage.h"
#include "protocol/MessageDocumentVerifyPassword.h"

#include "support/GoldenBytes.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

using namespace ClientTest;
using TestSupport::failureText;
using Unit = Futures::Future<Futures::Unit>;

namespace {

template <typename Message>
Message passwordRequest(const QByteArray& id, const QString& password, Korrin::DocumentPasswordType type,
                        uint32_t requestId)
{
    Message message;
    message.documentId = id;
    message.password = password;
    message.passwordType = type;
    message.requestId = requestId;
    return message;
}

Korrin::MessageDocumentChangeResponse changeResponse(uint32_t requestId, int32_t result, const QByteArray& text = {})
{
    Korrin::MessageDocumentChangeResponse message;
    message.documentId = "doc-1";
    message.requestId = requestId;
    message.result = result;
    message.errorText = text;
    return message;
}

// A handshaken client whose list holds "doc-1" (active, autosaving) served by the connection's handler.
class DocumentRequests : public HandshakenClientTest
{
protected:
    void SetUp() override
    {
        HandshakenClientTest::SetUp();
        handler = core().documentHandler();
        ASSERT_TRUE(handler);
        info = std::make_shared<Korrin::DocumentInfo>(handler);
        info->setDocumentId("doc-1");
        info->setDocumentType("canvas");
        handler->setRequestClock([this] { return nowMs; });
    }

    // The bundles the client sent on the document stream, waiting for at least count.
    std::vector<QByteArray> sentRequests(size_t count)
    {
        pump();
        EXPECT_TRUE(client.server->waitForBundles(8, count));
        return client.server->receivedOn(8);
    }

    template <typename Message>
    void serverAnswers(const Message& message, const std::function<bool()>& done)
    {
        client.server->send(8, bundleOf(message));
        pumpUntil(done);
    }

    std::shared_ptr<Korrin::ClientDocumentHandler> handler;
    std::shared_ptr<Korrin::DocumentInfo> info;
    int64_t nowMs = 1000;
};

TEST_F(DocumentRequests, EachRequestCarriesItsFieldsAndTheNextSharedRequestId)
{
    Korrin::MessageDocumentChangeName rename;
    rename.documentId = "doc-1";
    rename.name = QStringLiteral("Plans");
    rename.password = QStringLiteral("pw");
    rename.requestId = 1;
    Korrin::MessageDocumentChangePassword password;
    password.documentId = "doc-1";
    password.currentPassword = QStringLiteral("old");
    password.newPassword = QStringLiteral("new");
    password.passwordType = Korrin::AccessPassword;
    password.requestId = 2;
    Korrin::MessageDocumentChangeState state;
    state.documentId = "doc-1";
    state.stateName = "disabled_autosave";
    state.flags = Korrin::NoStateChangeFlags;
    state.password = QStringLiteral("pw");
    state.requestId = 6;
    Korrin::MessageDocumentChangeState enable = state;
    enable.stateName = "active_autosave";
    enable.flags = Korrin::DiscardChanges;
    enable.requestId = 7;

    struct Case {
        const char* name;
        std::function<Unit()> request;
        QByteArray expected;
    };
    const Case cases[] = {
        {"rename", [&] { return handler->changeDocumentNameOnServer(*info, "Plans", "pw"); }, bundleOf(rename)},
        {"password", [&] { return info->setAccessPassword("old", "new"); }, bundleOf(password)},
        {"verify", [&] { return info->verifyPassword("pw"); },
         bundleOf(passwordRequest<Korrin::MessageDocumentVerifyPassword>("doc-1", "pw", Korrin::MainPassword, 3))},
        {"save", [&] { return info->saveDocumentToPersistentStorage("pw", Korrin::AccessPassword); },
         bundleOf(passwordRequest<Korrin::MessageDocumentSaveToStorage>("doc-1", "pw", Korrin::AccessPassword, 4))},
        {"load", [&] { return info->loadDocumentFromPersistentStorage("pw"); },
         bundleOf(passwordRequest<Korrin::MessageDocumentLoadFromStorage>("doc-1", "pw", Korrin::MainPassword, 5))},
        {"disable autosave", [&] { return info->disableAutoSave("pw"); }, bundleOf(state)},
        {"enable autosave", [&] { return info->enableAutoSave(false, "pw"); }, bundleOf(enable)},
        {"delete", [&] { return info->deleteDocument("pw"); },
         bundleOf(passwordRequest<Korrin::MessageDocumentDelete>("doc-1", "pw", Korrin::MainPassword, 9))},
    };
    std::vector<Unit> futures;
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "delete") {
            // A JSON request between them takes id 8.
            handler->requestDocumentAsJSON(info, "pw", Korrin::MainPassword);
            ++count;
            EXPECT_BYTES_EQ(sentRequests(count).back(),
                            bundleOf(passwordRequest<Korrin::MessageDocumentJSONRequest>("doc-1", "pw",
                                                                                          Korrin::MainPassword, 8)));
        }
        futures.push_back(c.request());
        ++count;
        EXPECT_BYTES_EQ(sentRequests(count).back(), c.expected);
        EXPECT_FALSE(futures.back().isReady());
    }
    EXPECT_EQ(handler->pendingGenericRequestCount(), 8u);
    EXPECT_EQ(handler->pendingJSONRequestCount(), 1u);
}

TEST_F(DocumentRequests, AChangeResponseCompletesOrFailsTheRequestOfItsId)
{
    struct Case {
        int32_t result;
        QByteArray text;
        std::string expected;
        bool permission;
    };
    const Case cases[] = {
        {0, "ignored", "no failure", false},
        {2, "", "Permission denied", true},
        {2, "Wrong password", "Wrong password", true},
        {1, "", "Operation failed", false},
        {7, "Disk full", "Disk full", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Unit future = info->verifyPassword("pw");
        const auto requestId = static_cast<uint32_t>(handler->allocateRequestId() - 1);
        // An answer for another id is ignored.
        serverAnswers(changeResponse(requestId + 100, 0), [] { return true; });
        serverAnswers(changeResponse(requestId, c.result, c.text), [&] { return future.isReady(); });
        EXPECT_EQ(failureText(future), c.expected);
        if (c.permission) {
            EXPECT_THROW(future.value(), Korrin::PermissionDeniedError);
        }
    }
    EXPECT_EQ(handler->pendingGenericRequestCount(), 0u);
}

TEST_F(DocumentRequests, AnUnansweredRequestFailsAfterTwoMinutes)
{
    TestSupport::TraceCapture trace;
    Unit future = info->loadDocumentFromPersistentStorage();
    nowMs += 120000;
    handler->failTimedOutGenericRequests();
    EXPECT_FALSE(future.isReady());
    nowMs += 1;
    handler->failTimedOutGenericRequests();
    ASSERT_TRUE(future.isReady());
    EXPECT_EQ(failureText(future), "Request to server timed out");
    EXPECT_EQ(trace.count("ClientDocumentHandler::failTimedOutGenericRequests # Request 1 for document doc-1 got no "
                          "server reply in 120 s, failing it"),
              1);
}

TEST_F(DocumentRequests, AJSONAnswerGivesTheDocumentOrFailsWithItsText)
{
    auto refused = handler->requestDocumentAsJSON(info, {}, Korrin::MainPassword);
    auto granted = handler->requestDocumentAsJSON(info, {}, Korrin::MainPassword);
    Korrin::MessageDocumentJSONResponse failure;
    failure.documentId = "doc-1";
    failure.requestId = 1;
    failure.status = Korrin::MessageDocumentJSONResponse::Failure;
    failure.message = QStringLiteral("No such document");
    serverAnswers(failure, [&] { return refused.isReady(); });
    EXPECT_THROW(refused.value(), std::invalid_argument);
    EXPECT_EQ(failureText(refused), "No such document");

    Korrin::MessageDocumentJSONResponse success;
    success.documentId = "doc-1";
    success.requestId = 2;
    success.message = QStringLiteral("a note");
    success.metadata = "info-json";
    success.nodes = "nodes-json";
    success.assets = {Korrin::AssetInfo{QByteArray(32, 'h'), 12, QStringLiteral("a.png")}};
    serverAnswers(success, [&] { return granted.isReady(); });
    ASSERT_TRUE(granted.hasValue());
    EXPECT_EQ(granted.value().info, "info-json");
    EXPECT_EQ(granted.value().nodes, "nodes-json");
    ASSERT_EQ(granted.value().assets.size(), 1);
    EXPECT_EQ(granted.value().assets[0].fileName, QStringLiteral("a.png"));
}

TEST_F(DocumentRequests, AConnectionFailedForGoodFailsWaitingAndLaterRequests)
{
    Unit rename = handler->changeDocumentNameOnServer(*info, "Other", {});
    auto json = handler->requestDocumentAsJSON(info, {}, Korrin::MainPassword);
    client.connection->close();
    ASSERT_TRUE(rename.isReady());
    EXPECT_EQ(failureText(rename), "Connection failed");
    // Would wait for ever otherwise: the connection never answers again.
    ASSERT_TRUE(json.isReady());
    EXPECT_EQ(failureText(json), "Connection failed");
    Unit later = info->verifyPassword("pw");
    ASSERT_TRUE(later.isReady());
    EXPECT_EQ(failureText(later), "Connection failed");
    auto laterJson = handler->requestDocumentAsJSON(info, {}, Korrin::MainPassword);
    ASSERT_TRUE(laterJson.isReady());
    EXPECT_EQ(failureText(laterJson), "Connection failed");
}

TEST_F(DocumentRequests, AStateRequestIsRefusedLocallyWhenTheStateDoesNotAllowIt)
{
    struct Case {
        Korrin::DocumentState state;
        std::function<Unit()> request;
        const char* name;
    };
    const Case cases[] = {
        {Korrin::Archived, [&] { return info->disableAutoSave(); }, "disable on archived"},
        {Korrin::ActiveAutosave, [&] { return info->enableAutoSave(true); }, "enable on active"},
        {Korrin::Archived, [&] { return info->archiveDocument(); }, "archive on archived"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        info->setDocumentState(c.state);
        Unit future = c.request();
        ASSERT_TRUE(future.isReady());
        EXPECT_EQ(failureText(future), "Operation failed");
        EXPECT_EQ(info->documentState(), c.state);
    }
    pump();
    EXPECT_TRUE(client.server->receivedOn(8).empty());
    // Without a handler every request fails the same way.
    auto orphan = std::make_shared<Korrin::DocumentInfo>();
    Unit orphaned = orphan->verifyPassword("pw");
    EXPECT_EQ(failureText(orphaned), "Operation failed");
}

TEST_F(DocumentRequests, ARefusedStateChangeGoesBackAndAGrantedOneStays)
{
    std::vector<Korrin::DocumentState> seen;
    const auto owner = std::make_shared<int>(0);
    info->onStateChanged.addListener(owner, [&](Korrin::DocumentState state) { seen.push_back(state); });
    Unit refused = info->disableAutoSave();
    // The entry shows the new state while the request is out.
    EXPECT_EQ(info->documentState(), Korrin::DisabledAutosave);
    serverAnswers(changeResponse(1, 2), [&] { return refused.isReady(); });
    EXPECT_EQ(failureText(refused), "Permission denied");
    EXPECT_EQ(info->documentState(), Korrin::ActiveAutosave);

    Unit granted = info->archiveDocument();
    serverAnswers(changeResponse(2, 0), [&] { return granted.isReady(); });
    EXPECT_EQ(failureText(granted), "no failure");
    EXPECT_EQ(info->documentState(), Korrin::Archived);
    EXPECT_EQ(seen, (std::vector<Korrin::DocumentState>{Korrin::DisabledAutosave, Korrin::ActiveAutosave,
                                                         Korrin::Archived}));
}

TEST_F(DocumentRequests, ASuccessfulSaveIsAnnouncedBeforeItsFutureCompletes)
{
    int announced = 0;
    const auto owner = std::make_shared<int>(0);
    info->onSavedToPersistentStorage.addListener(owner, [&] { ++announced; });
    Unit failed = info->saveDocumentToPersistentStorage();
    Unit saved = info->saveDocumentToPersistentStorage();
    serverAnswers(changeResponse(1, 1), [&] { return failed.isReady(); });
    EXPECT_EQ(announced, 0);
    bool announcedFirst = false;
    Futures::Future<Futures::Unit> after = std::move(saved).thenValue([&] { announcedFirst = announced == 1; });
    serverAnswers(changeResponse(2, 0), [&] { return after.isReady(); });
    EXPECT_TRUE(announcedFirst);
}

} // namespace
