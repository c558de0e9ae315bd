/*
 * Checks which password opens a document and what a change request does to the main and access
 * passwords. The first test asks the password pair directly; the others send requests through the
 * channel and compare the reply, the passwords left on the document, the storage calls and the
 * info sent to clients. An access password can exist only beside a main password, so clearing the
 * main one clears both.
 */
#include "DocumentChannelFixture.h"

#include "protocol/MessageDocumentChangePassword.h"

using namespace Korrin;

namespace {

class DocumentPasswordChangeTest : public DocumentChannelFixture
{
protected:
    // The current password is what authorises the change. The type says which of the two passwords
    // is replaced, and an empty new password removes it.
    static MessageDocumentChangePassword change(const QByteArray& id, const QString& current, const QString& next,
                                                DocumentPasswordType type)
    {
        MessageDocumentChangePassword message;
        message.documentId = id;
        message.currentPassword = current;
        message.newPassword = next;
        message.passwordType = type;
        message.requestId = 21;
        return message;
    }
};

TEST(DocumentPasswordsTest, CheckPasswordTable)
{
    // The complexity is a static setting shared by the whole process. A low value keeps the
    // hashing of these test passwords quick, and it is set to 12 again once they exist.
    ServerDocumentPassword::setHashComplexity(4);
    ServerDocumentPasswords open;
    ServerDocumentPasswords mainOnly;
    mainOnly.main.setPassword(QStringLiteral("m"));
    // Starts as a copy, so it has the same main password "m" and gains the access password "a".
    ServerDocumentPasswords both = mainOnly;
    both.access.setPassword(QStringLiteral("a"));
    ServerDocumentPassword::setHashComplexity(12);
    struct Case
    {
        const ServerDocumentPasswords* passwords;
        QString text;
        DocumentPasswordType type;
        bool opens;
    };
    // With no password set, any text opens the document. Once a main password exists, text is
    // compared only with the password of the stated type: "m" stated as access fails, even when no
    // access password is set. The type value 2 matches neither password and opens nothing.
    const Case cases[] = {
        {&open, QString(), MainPassword, true},  {&open, QStringLiteral("x"), AccessPassword, true},
        {&mainOnly, QStringLiteral("m"), MainPassword, true}, {&mainOnly, QStringLiteral("m"), AccessPassword, false},
        {&mainOnly, QString(), AccessPassword, false}, {&both, QStringLiteral("a"), AccessPassword, true},
        {&both, QStringLiteral("a"), MainPassword, false}, {&both, QStringLiteral("m"), AccessPassword, false},
        {&both, QStringLiteral("m"), DocumentPasswordType(2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " " + std::to_string(int(c.type)));
        EXPECT_EQ(c.passwords->checkPassword(c.text, c.type), c.opens);
    }
}

TEST_F(DocumentPasswordChangeTest, Table)
{
    struct Case
    {
        const char* name;
        QByteArray type;
        // Left empty, the row starts without any protection, and the access password is not
        // applied either.
        QString main;   // initial passwords
        QString access;
        MessageDocumentChangePassword message;
        bool canvasPasswordsAllowed;
        int32_t result;
        QByteArray text;
        bool hasMain;   // afterwards
        bool hasAccess;
        // The number after the document id tells which password was saved: 0 for the main one, 1
        // for the access one.
        std::vector<QByteArray> saved;
    };
    // Result 2 means the current password was wrong, 1 that the request itself was refused.
    // Changing the access password takes the main password, so "a" is rejected. Clearing the main
    // password saves both, even for the canvas that never had an access password. Clearing is
    // allowed where setting a canvas password is forbidden.
    const Case cases[] = {
        {"set main", "personal-folder", {}, {}, change("d", "", "new", MainPassword), false, 0, "", true, false,
         {"saveDocumentPassword d 0"}},
        {"access without main", "personal-folder", {}, {}, change("d", "", "new", AccessPassword), false, 1,
         "Can't have access password without owner password", false, false, {}},
        {"clear access without main", "personal-folder", {}, {}, change("d", "", "", AccessPassword), false, 0, "",
         false, false, {"saveDocumentPassword d 1"}},
        {"set access with main", "personal-folder", "m", {}, change("d", "m", "a", AccessPassword), false, 0, "", true,
         true, {"saveDocumentPassword d 1"}},
        {"access change needs the main password", "personal-folder", "m", "a", change("d", "a", "b", AccessPassword),
         false, 2, "Wrong password", true, true, {}},
        {"clearing main clears access", "personal-folder", "m", "a", change("d", "m", "", MainPassword), false, 0, "",
         false, false, {"saveDocumentPassword d 0", "saveDocumentPassword d 1"}},
        {"server index", "server-index", {}, {}, change("d", "", "x", MainPassword), false, 1,
         "It's prohibited to change server-index password", false, false, {}},
        {"canvas password forbidden", "qv-brevia", {}, {}, change("d", "", "x", MainPassword), false, 1,
         "Password-protected canvases are not allowed", false, false, {}},
        {"canvas password cleared", "qv-brevia", "m", {}, change("d", "m", "", MainPassword), false, 0, "", false,
         false, {"saveDocumentPassword d 0", "saveDocumentPassword d 1"}},
        {"canvas password in process", "qv-brevia", {}, {}, change("d", "", "x", MainPassword), true, 0, "", true,
         false, {"saveDocumentPassword d 0"}},
    };
    server->setPermissionManager(nullptr); // the index would refuse edit settings before the request runs
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows reuse the id "d" with different types, so the document of the previous row has
        // to go first.
        if (const auto old = server->documents()->findDocumentById("d"))
            server->documents()->deleteDocument(old);
        const auto document = server->addStoredDocument("d", c.type, "Doc");
        if (!c.main.isEmpty())
            protect(*document, c.main, c.access);
        server->setPasswordProtectedCanvasesAllowed(c.canvasPasswordsAllowed);
        // Cleared after the setup, so that only calls caused by the request are compared.
        server->storage()->clear();
        connection->clearSent();
        receive(c.message);
        const auto reply = changeResponse();
        EXPECT_EQ(reply.requestId, 21u);
        EXPECT_EQ(reply.result, c.result);
        EXPECT_EQ(reply.errorText, c.text);
        EXPECT_EQ(document->passwords().main.isSet(), c.hasMain);
        EXPECT_EQ(document->passwords().access.isSet(), c.hasAccess);
        EXPECT_EQ(server->storage()->calls("saveDocumentPassword"), c.saved);
        // Only a successful change must be announced. The newest list counts, and it carries just
        // the main password's presence.
        if (c.result == 0) {
            // The clients learn whether the document is protected.
            const auto lists = infoLists();
            ASSERT_FALSE(lists.empty());
            EXPECT_EQ(lists.back().documents.at(0).hasMainPassword, c.hasMain);
        }
    }
}

TEST_F(DocumentPasswordChangeTest, ANewPasswordOpensTheDocumentAndTheOldOneNoLonger)
{
    const auto document = server->addStoredDocument("pf-1", "personal-folder", "Folder");
    protect(*document, "old");
    receive(change("pf-1", "old", "new", MainPassword));
    EXPECT_EQ(changeResponse().result, 0);
    EXPECT_TRUE(document->passwords().main.passwordMatches(QStringLiteral("new")));
    EXPECT_FALSE(document->passwords().main.passwordMatches(QStringLiteral("old")));
    // The changed password must be stored under the bcrypt scheme.
    EXPECT_EQ(document->passwords().main.scheme(), "bcrypt");
}

} // namespace
