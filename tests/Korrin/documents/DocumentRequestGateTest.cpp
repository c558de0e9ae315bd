/*
 * Checks the gate that a document request passes before it runs: the document must exist, the user
 * needs permission and the password must match. Open documents are answered within the call, while
 * a password comparison finishes later on the main thread. The last tests change the world in that
 * gap by deleting the document or dropping the client's handler.
 */
#include "DocumentChannelFixture.h"

#include "documents/ServerDocumentRequestGate.h"
#include "protocol/MessageDocumentChangeName.h"
#include "protocol/MessageDocumentVerifyPassword.h"

using namespace Korrin;

namespace {

// The gate decides which password counts: an action that alters the document demands the main one,
// even if the client stated the access type.
TEST(DocumentRequestGatePasswordTest, OnlyCopyAndTheViewActionsCompareTheStatedPassword)
{
    // Indexed by the numeric value of DocumentAction, so the order must follow that enum. The
    // final slot, 10, lies past the known actions and shows that the stated type is then kept.
    const DocumentPasswordType expectedForAccess[] = {
        MainPassword,   // rename
        MainPassword,   // delete
        AccessPassword, // copy
        MainPassword,   // move
        AccessPassword, // view content
        MainPassword,   // edit content
        AccessPassword, // view settings
        MainPassword,   // edit settings
        MainPassword,   // set editors can share
        MainPassword,   // change owner
        AccessPassword, // no action of that value
    };
    for (int action = 0; action <= 10; ++action) {
        SCOPED_TRACE(action);
        EXPECT_EQ(gatedPasswordType(DocumentAction(action), AccessPassword), expectedForAccess[action]);
        // A stated main password is never weakened to the access type, whatever the action.
        EXPECT_EQ(gatedPasswordType(DocumentAction(action), MainPassword), MainPassword);
    }
}

class DocumentRequestGateTest : public DocumentChannelFixture
{
protected:
    // The base setup has to run first, since it provides the server that the folder is added to.
    void SetUp() override
    {
        DocumentChannelFixture::SetUp();
        folder = server->addStoredDocument("pf-1", "personal-folder", "Folder");
        protect(*folder, "main-pw", "access-pw");
    }

    static MessageDocumentVerifyPassword verify(const QByteArray& id, const QString& password,
                                                DocumentPasswordType type, uint32_t requestId = 7)
    {
        MessageDocumentVerifyPassword message;
        message.documentId = id;
        message.password = password;
        message.passwordType = type;
        message.requestId = requestId;
        return message;
    }
    static MessageDocumentChangeName rename(const QByteArray& id, const QString& password, const QString& name,
                                            uint32_t requestId = 7)
    {
        MessageDocumentChangeName message;
        message.documentId = id;
        message.password = password;
        message.name = name;
        message.requestId = requestId;
        return message;
    }

    // Holds a reference of its own, which a test must drop before it can expect the document to be
    // destroyed.
    std::shared_ptr<ServerDocument> folder;
};

TEST_F(DocumentRequestGateTest, OutcomeTable)
{
    server->addStoredDocument("canvas-1", "qv-brevia", "Canvas");
    server->addStoredDocument("open-1", "personal-folder", "Open");
    struct Case
    {
        const char* name;
        QByteArray bundle;
        QByteArray documentId;
        int32_t result;
        QByteArray text;
    };
    // Two different refusals share result 2: a mismatch says "Wrong password", while lacking
    // permission leaves the text empty. Neither password stands in for the other, so "main-pw"
    // stated as access fails as well.
    const Case cases[] = {
        {"access password as access", bundle(verify("pf-1", "access-pw", AccessPassword)), "pf-1", 0, ""},
        {"main password as main", bundle(verify("pf-1", "main-pw", MainPassword)), "pf-1", 0, ""},
        {"access password as main", bundle(verify("pf-1", "access-pw", MainPassword)), "pf-1", 2, "Wrong password"},
        {"main password as access", bundle(verify("pf-1", "main-pw", AccessPassword)), "pf-1", 2, "Wrong password"},
        {"rename with the access password", bundle(rename("pf-1", "access-pw", "New")), "pf-1", 2, "Wrong password"},
        {"rename with the main password", bundle(rename("pf-1", "main-pw", "New")), "pf-1", 0, ""},
        {"no password on an open document", bundle(verify("open-1", "anything", AccessPassword)), "open-1", 0, ""},
        {"no such document", bundle(verify("missing", "", MainPassword)), "missing", 1, "Document not found"},
        {"no permission, right password", bundle(verify("canvas-1", "", MainPassword)), "canvas-1", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh connection for each row, so the reply read below can only come from this row's
        // request.
        connect(alice);
        handler->receiveData(8, c.bundle);
        const auto reply = changeResponse();
        EXPECT_EQ(reply.documentId, c.documentId);
        EXPECT_EQ(reply.requestId, 7u);
        EXPECT_EQ(reply.result, c.result);
        EXPECT_EQ(reply.errorText, c.text);
    }
}

// Alternates an open and a protected document and counts replies right after each call, which
// tells the immediate path from the deferred one.
TEST_F(DocumentRequestGateTest, AnOpenDocumentIsAnsweredBeforeTheCallReturns)
{
    server->addStoredDocument("open-1", "personal-folder", "Open");
    receive(verify("open-1", "wrong", MainPassword));
    EXPECT_EQ(changeResponses().size(), 1u);
    // A protected one is answered later, on the main thread.
    receive(verify("pf-1", "main-pw", MainPassword));
    // Still one reply: the comparison is under way, and its answer appears only once the main
    // thread runs.
    EXPECT_EQ(changeResponses().size(), 1u);
    EXPECT_TRUE(server->runUntil([this] { return changeResponses().size() == 2; }));
}

TEST_F(DocumentRequestGateTest, AStoppingServerAnswersWithItsIds)
{
    // A connection without a server stands for a server that is stopping. The gate must still copy
    // the document and request ids into its refusal, so the client can match it.
    std::shared_ptr<DocumentChannelServer> none;
    connection->setServer(none);
    receive(verify("pf-1", "main-pw", MainPassword, 41));
    // Read directly, without running the main thread, because this refusal is sent within the
    // call.
    const auto reply = changeResponses().at(0);
    EXPECT_EQ(reply.documentId, "pf-1");
    EXPECT_EQ(reply.requestId, 41u);
    EXPECT_EQ(reply.result, 1);
    EXPECT_EQ(reply.errorText, "Server is shutting down");
}

TEST_F(DocumentRequestGateTest, ADocumentDeletedDuringThePasswordCheckIsNotFound)
{
    // Starts the password check; nothing has been answered yet when the document is deleted on the
    // next line.
    receive(rename("pf-1", "main-pw", "New"));
    server->documents()->deleteDocument(folder);
    std::weak_ptr<ServerDocument> weak = folder;
    folder.reset();
    // Proves that the pending check does not keep the document alive. It has to look the document
    // up again afterwards, and the reply is then "Document not found" although the password was
    // right.
    ASSERT_TRUE(weak.expired());
    const auto reply = changeResponse();
    EXPECT_EQ(reply.result, 1);
    EXPECT_EQ(reply.errorText, "Document not found");
}

TEST_F(DocumentRequestGateTest, AClientGoneDuringThePasswordCheckGetsNothingAndTheRequestDoesNotRun)
{
    receive(rename("pf-1", "main-pw", "Renamed"));
    // Destroys the receiving side while its check is still pending.
    handler.reset();
    // A second client's check ends after the first on the one-thread pool.
    connect(alice);
    receive(verify("pf-1", "main-pw", MainPassword));
    // Waiting for this second reply guarantees that the first check has finished too, so the
    // unchanged name below is not just a matter of timing.
    changeResponse();
    EXPECT_EQ(folder->name(), QStringLiteral("Folder"));
}

} // namespace
