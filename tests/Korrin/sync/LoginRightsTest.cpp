// The rights of a connection are those of the account that logged in: the library's client logs in to a
// real JSON-store server over TCP with a token of a real account and lists the documents it may see.
#include "support/WaitFor.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/ServerClient.h"

#include "accounts/ActingUser.h"
#include "accounts/AuthHandler.h"
#include "accounts/PermissionManager.h"
#include "accounts/UserManager.h"
#include "client/ClientToServerConnection.h"
#include "client/Documents.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using TestSupport::ServerClient;

// Fills a JSON-store server in a temporary folder with accounts, one group and one canvas through
// the server's own managers, then connects over TCP with one token after another and checks what
// the document list holds. Accounts come from createUser, their tokens from tokenOf, and both turn
// the server's futures into plain values through await. The canvas must be filed and shared before
// the clients connect, since its index node is what the group's right hangs on. All clients talk
// to the one server held by the fixture.
class LoginRightsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = TestSupport::JsonStoreServer::create(root.path());
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(server->serverIndex());
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp failed, so the pointer may still be null here.
        if (server)
            server->stop();
    }

    // Waits until the future is ready, then moves it into get(), which uses the future up; callers
    // therefore pass the temporary a server call returns.
    template <typename T>
    T await(Futures::Future<T>&& future)
    {
        TestSupport::waitFor([&] { return future.isReady(); });
        return std::move(future).get();
    }

    Korrin::User createUser(const QString& email, bool admin = false)
    {
        Korrin::UserFields fields;
        fields.fullName = email.section(QLatin1Char('@'), 0, 0);
        fields.email = email;
        Korrin::ServerDocumentPassword stored;
        // tokenOf logs in with this same text, so the two literals must change together.
        stored.setPassword(QStringLiteral("correct horse"));
        fields.password = stored;
        fields.admin = admin;
        return await(server->userManager()->createUser(fields));
    }

    QString tokenOf(const Korrin::User& user)
    {
        return await(server->authHandler()->loginWithPassword(user.email, QStringLiteral("correct horse"),
                                                             "127.0.0.1", {}))
            .plainToken;
    }

    // A canvas filed in the owner's home folder.
    std::shared_ptr<Korrin::ServerDocument> fileCanvas(const Korrin::User& owner)
    {
        auto canvas = Korrin::ServerDocument::create(server->typeRegistry(), server->documentHost());
        canvas->setId(Korrin::generateUuid());
        canvas->setName(QStringLiteral("Owned"));
        canvas->setDocumentType("qv-brevia");
        canvas->setStored(true);
        // The document is registered first and indexed after. EXPECT is used because the ASSERT
        // macros need a function that returns void, and this one returns the canvas.
        EXPECT_TRUE(server->documents()->addDocument(canvas, true));
        Korrin::ActingUser acting;
        acting.user = owner;
        EXPECT_TRUE(server->serverIndex()
                        ->createCanvasDocument(canvas, acting, QByteArray(),
                                               Korrin::ServerIndex::CreateFlags(
                                                   Korrin::ServerIndex::CreateFlag::SkipPermissionCheck))
                        .hasValue());
        return canvas;
    }

    // Declared before the server, so it is destroyed after it and the folder outlives the server's
    // last reference.
    QTemporaryDir root;
    std::shared_ptr<Korrin::KorrinServer> server;
};

// An administrator sees another user's canvas, so does a member of a group it is shared with, a plain
// user does not, and a blocked user's token is refused at the login.
TEST_F(LoginRightsTest, TheConnectionActsWithTheRightsOfTheLoggedInAccount)
{
    const Korrin::User owner = createUser(QStringLiteral("olga@example.org"));
    const Korrin::User admin = createUser(QStringLiteral("ada@example.org"), true);
    const Korrin::User member = createUser(QStringLiteral("gus@example.org"));
    const Korrin::User plain = createUser(QStringLiteral("pat@example.org"));
    const Korrin::User blocked = createUser(QStringLiteral("bea@example.org"));
    Korrin::GroupFields groupFields;
    groupFields.name = QStringLiteral("Readers");
    const Korrin::Group readers = await(server->userManager()->createGroup(groupFields));
    // The member gets no right of its own; View reaches it only through this membership and the
    // override set on the canvas's node below.
    await(server->userManager()->addUserToGroup(member.id, readers.id));
    const std::shared_ptr<Korrin::ServerDocument> canvas = fileCanvas(owner);
    const std::shared_ptr<Korrin::ServerNode> node = server->serverIndex()->findNodeForCanvas(canvas->id());
    ASSERT_TRUE(node);
    ASSERT_TRUE(server->permissionManager()->setGroupPermissionOverride(readers.id, node, Korrin::Permission::View));
    // The token is taken while the account can still log in, so the refusal at the end concerns a
    // token issued before the block.
    const QString blockedToken = tokenOf(blocked);
    // Only the blocked flag is filled in; the refusal message checked at the end still has to
    // carry the account's email.
    Korrin::UserFields block;
    block.blocked = true;
    await(server->userManager()->updateUser(blocked.id, block));

    struct Case {
        const char* name;
        QString token;
        bool listsTheCanvas;
    };
    const Case cases[] = {
        {"administrator", tokenOf(admin), true},
        {"group member", tokenOf(member), true},
        {"plain user", tokenOf(plain), false},
        {"owner", tokenOf(owner), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own client, which lives for one turn of the loop.
        ServerClient client(*server, ServerClient::Transport::Tcp, c.token);
        ASSERT_EQ(client.waitForOutcome(), Korrin::Connected) << client.connection()->latestErrorString().toStdString();
        auto list = client.connection()->requestListOfAllDocumentsFromServer();
        ASSERT_TRUE(client.pumpUntil([&] { return list.isReady(); }));
        ASSERT_TRUE(list.hasValue());
        // For the plain user the request itself must succeed and the canvas merely be absent, so
        // the lookup converts to false.
        EXPECT_EQ(bool(list.value()->findDocumentInfoById(canvas->id())), c.listsTheCanvas);
    }

    ServerClient refused(*server, ServerClient::Transport::Tcp, blockedToken);
    // The outcome must be the permanent failure, and the text must name the blocked account, so
    // another cause of failure would not pass.
    EXPECT_EQ(refused.waitForOutcome(), Korrin::ConnectionFailedPermanent);
    EXPECT_TRUE(refused.connection()->latestErrorString().contains(QStringLiteral("User bea@example.org is blocked")))
        << refused.connection()->latestErrorString().toStdString();
}

} // namespace
