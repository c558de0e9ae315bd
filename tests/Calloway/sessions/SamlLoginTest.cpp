#include "SessionFixture.h"

#include "SamlTestIdp.h"

#include "accounts/UserFields.h"
#include "accounts/UserManager.h"
#include "core/KorrinErrors.h"
#include "sql/SqlConnection.h"

#include "support/Gate.h"
#include "support/HttpTestClient.h"

#include <QJsonDocument>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace SessionTest {
namespace {

namespace fs = std::filesystem;

// The identity provider that the front end trusts, shared by the suite: minting its key is slow.
SamlTestIdp& idp()
{
    static const fs::path dir = fs::temp_directory_path() / ("calloway-saml-" + std::to_string(::getpid()));
    static SamlTestIdp provider(dir, "idp");
    return provider;
}

class SamlLogin : public SessionTest {
protected:
    void startServer() override
    {
        QJsonObject saml;
        saml.insert(QStringLiteral("SamlEnabled"), true);
        saml.insert(QStringLiteral("IdpEntityID"), QString::fromLatin1(SamlTestResponse::kIdp));
        saml.insert(QStringLiteral("AcsURL"), QString::fromLatin1(SamlTestResponse::kAcs));
        saml.insert(QStringLiteral("SpEntityID"), QString::fromLatin1(SamlTestResponse::kSp));
        saml.insert(QStringLiteral("IdpCertSHA256Fingerprint"), QString::fromStdString(idp().fingerprint));
        server.emplace(GetParam(), saml);
        ASSERT_TRUE(server->started());
    }

    // The body the browser posts: the signed response asserting the address.
    static QByteArray loginBody(const QString& email, bool remember = false)
    {
        SamlTestResponse response;
        response.assertionId = SamlTestResponse::uniqueId();
        response.email = email.toStdString();
        QJsonObject body;
        body.insert(QStringLiteral("inResponseTo"), QString::fromStdString(response.inResponseTo));
        body.insert(QStringLiteral("responseXml"), QString::fromStdString(idp().sign(response.xml())));
        body.insert(QStringLiteral("remember"), remember);
        return QJsonDocument(body).toJson(QJsonDocument::Compact);
    }

    HttpTestResponse login(const QString& email, bool remember = false)
    {
        return server->request("POST", "/api/v1/users/login/saml", {}, loginBody(email, remember));
    }

    // The active account of the address, or none.
    std::optional<Korrin::User> account(const QString& email)
    {
        auto found = server->server().userManager()->findUserByEmail(email);
        TestSupport::waitFor([&] { return found.isReady(); });
        return found.hasValue() ? std::optional<Korrin::User>(found.value()) : std::nullopt;
    }

    // Checks a successful login's reply and gives its user's id.
    int loggedIn(const HttpTestResponse& r, const char* what)
    {
        EXPECT_EQ(r.status, 200) << what << ": " << r.body.constData();
        const QJsonObject reply = object(r);
        const int id = reply.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toInt();
        EXPECT_EQ(ownerOf(reply.value(QStringLiteral("token")).toString()), id) << what;
        return id;
    }
};

TEST_P(SamlLogin, AKnownAddressLogsInItsAccount)
{
    const auto ada = server->createAccount(QStringLiteral("ada@example.org"));
    EXPECT_EQ(loggedIn(login(QStringLiteral("ada@example.org")), "same case"), ada.user.id);
    EXPECT_EQ(loggedIn(login(QStringLiteral("Ada@Example.ORG"), true), "mixed case, remembered"), ada.user.id);
    EXPECT_EQ(log.count("not found, creating new one"), 0) << log.text().constData();
}

TEST_P(SamlLogin, AnUnknownAddressGetsAnAccountWithoutPassword)
{
    const HttpTestResponse r = login(QStringLiteral("New.Comer@example.org"));
    const int id = loggedIn(r, "first login");
    const QJsonObject user = object(r).value(QStringLiteral("user")).toObject();
    EXPECT_EQ(user.value(QStringLiteral("name")).toString(), QStringLiteral("New.Comer@example.org"));
    EXPECT_EQ(user.value(QStringLiteral("email")).toString(), QStringLiteral("new.comer@example.org"));
    EXPECT_FALSE(user.value(QStringLiteral("admin")).toBool());
    EXPECT_FALSE(user.value(QStringLiteral("blocked")).toBool());
    const auto created = account(QStringLiteral("new.comer@example.org"));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id, id);
    EXPECT_FALSE(created->password.isSet());
    EXPECT_EQ(log.count("SAML User New.Comer@example.org not found, creating new one"), 1) << log.text().constData();
    // The second login finds the account.
    EXPECT_EQ(loggedIn(login(QStringLiteral("new.comer@example.org")), "second login"), id);
}

TEST_P(SamlLogin, RefusedAccountsGetNoToken)
{
    const auto bob = server->createAccount(QStringLiteral("bob@example.org"));
    Korrin::UserFields block;
    block.blocked = true;
    server->await(server->server().userManager()->updateUser(bob.user.id, block));
    HttpTestResponse r = login(QStringLiteral("bob@example.org"));
    EXPECT_EQ(r.status, 403) << r.body.constData();
    EXPECT_FALSE(message(r).isEmpty());
    EXPECT_FALSE(object(r).contains(QStringLiteral("token")));

    // An account still awaiting its e-mail confirmation is not found, and its address cannot be taken.
    Korrin::UserFields pending;
    pending.fullName = QStringLiteral("Carol");
    pending.email = QStringLiteral("carol@example.org");
    pending.needEmailConfirmation = true;
    server->await(server->server().userManager()->createUser(pending));
    r = login(QStringLiteral("carol@example.org"));
    EXPECT_EQ(r.status, 500) << r.body.constData();
    EXPECT_EQ(message(r), QStringLiteral("This email address is already in use"));
    EXPECT_FALSE(account(QStringLiteral("carol@example.org")));
}

// Two first logins of one address racing: both look the address up before either creates the account.
// The second creation meets the first one's account and logs that one in. The account store's thread is
// held until both requests have arrived, which makes the race in nearly every run; a run in which one
// lookup still came after the other's creation is tried again with a new address, so that the creation
// conflict is what gets checked.
TEST_P(SamlLogin, RacingFirstLoginsShareOneNewAccount)
{
    int raced = 0;
    for (int attempt = 0; attempt < 5 && raced != 2; ++attempt) {
        const QString email = QStringLiteral("race%1@example.org").arg(attempt);
        const QByteArray bodies[] = {loginBody(email), loginBody(email, true)};
        const int requestsBefore = log.count("Calloway::samlLogin # requestId: ");
        TestSupport::Gate hold;
        Korrin::SqlConnection* accounts = server->server().sqlConnection().get();
        auto held = Futures::via(accounts, [&hold] { hold.wait(); });

        HttpTestResponse replies[2];
        std::atomic<int> answered{0};
        std::thread clients[2];
        const uint16_t port = server->port();
        for (int i = 0; i < 2; ++i)
            clients[i] = std::thread([&, i] {
                TestSupport::HttpTestClient http(port, 30000);
                replies[i] = http.request("POST", "/api/v1/users/login/saml", {}, bodies[i]);
                ++answered;
            });
        EXPECT_TRUE(TestSupport::waitFor(
            [&] { return log.count("Calloway::samlLogin # requestId: ") == requestsBefore + 2; }))
            << log.text().constData();
        hold.open();
        // The main thread keeps serving its queue while the logins finish.
        EXPECT_TRUE(TestSupport::waitFor([&] { return answered == 2; }, std::chrono::seconds(40)));
        for (std::thread& client : clients)
            client.join();
        TestSupport::waitFor([&] { return held.isReady(); });

        const int first = loggedIn(replies[0], "first");
        const int second = loggedIn(replies[1], "second");
        EXPECT_EQ(first, second);
        const auto created = account(email);
        ASSERT_TRUE(created);
        EXPECT_EQ(created->id, first);
        raced = (log.count(("SAML User " + email + " not found, creating new one").toUtf8()));
        EXPECT_GE(raced, 1);
    }
    EXPECT_EQ(raced, 2) << "the two lookups never raced in five tries\n" << log.text().constData();
}

INSTANTIATE_TEST_SUITE_P(Sessions, SamlLogin, ::testing::Values(Store::Json, Store::Postgres), storeName);

} // namespace
} // namespace SessionTest
