// Password logins at the program's public port, as a guesser tries them: wrong passwords and an
// unknown address answer alike, and after a run of failures the right password still signs in,
// once the wait the failures earned (told in Retry-After) is over; a flood of guesses is refused at once (429 with
// Retry-After) while other accounts and addresses sign in; throwaway e-mails do not clear an
// account's failures; and the web gateway's session table refuses new sessions beyond its bound
// (503) while its logged-in sessions stay.
#include "StoreFixture.h"

#include "support/HttpTestClient.h"
#include "support/WaitFor.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using ProgramTest::Store;

const QString kPassword = QStringLiteral("Ann-password-1");

class ProgramLogin : public ProgramTest::StoreFixture {
protected:
    ProgramTest::Outcome command(const QStringList& arguments) const
    {
        return ProgramTest::runProgram(QStringList{QStringLiteral("--server-config"), m_data.configPath()} + arguments,
                                       ProgramTest::baseEnvironment());
    }

    // The program on the settings, once its users can be managed; then the accounts, all with kPassword.
    std::unique_ptr<ProgramTest::RunningProgram> start(const Korrin::Settings& s, const QStringList& emails)
    {
        EXPECT_TRUE(m_data.writeConfig(s));
        auto program = std::make_unique<ProgramTest::RunningProgram>(
            QStringList{QStringLiteral("--server-config"), m_data.configPath()}, ProgramTest::baseEnvironment(),
            m_data.logFolder());
        EXPECT_TRUE(program->waitForLog(QStringLiteral("reverse proxy started (server ready)")))
            << ProgramTest::logFiles(m_data.logFolder()).toStdString();
        EXPECT_TRUE(TestSupport::waitFor([&] { return command({QStringLiteral("--list-users")}).exitCode == 0; },
                                         std::chrono::seconds(60)));
        for (const QString& email : emails) {
            const ProgramTest::Outcome created = command({QStringLiteral("--create-user"), email, kPassword});
            EXPECT_EQ(created.exitCode, 0) << created.err.toStdString();
        }
        return program;
    }

    Korrin::Settings plainSettings() const
    {
        Korrin::Settings s = proxySettings();
        s.setHttpRedirectEnabled(false);
        return s;
    }
};

QString message(const TestSupport::HttpTestResponse& r)
{
    return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("msg")).toString();
}

QByteArray loginBody(const QString& email, const QString& password)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
        .toJson(QJsonDocument::Compact);
}

const std::map<std::string, std::string> kJson{{"Content-Type", "application/json"}};

TestSupport::HttpTestResponse login(TestSupport::HttpTestClient& client, const QString& email, const QString& password)
{
    return client.request("POST", "/api/v1/users/login", kJson, loginBody(email, password));
}

// A refusal for now carries a whole number of seconds to wait, at least one.
int retryAfter(const TestSupport::HttpTestResponse& r)
{
    const auto it = r.headers.find("retry-after");
    return it == r.headers.end() ? 0 : std::stoi(it->second);
}

// A login retried as the server's Retry-After asks, until it is answered otherwise.
TestSupport::HttpTestResponse loginWhenLetIn(TestSupport::HttpTestClient& client, const QString& email,
                                             const QString& password)
{
    for (;;) {
        TestSupport::HttpTestResponse r = login(client, email, password);
        if (r.status != 429 || retryAfter(r) < 1)
            return r;
        std::this_thread::sleep_for(std::chrono::seconds(retryAfter(r)));
    }
}

TEST_P(ProgramLogin, AfterARunOfFailuresTheRightPasswordStillSignsIn)
{
    Korrin::Settings s = proxySettings();
    s.setHttpRedirectEnabled(false);
    ASSERT_TRUE(m_data.writeConfig(s));
    ProgramTest::RunningProgram program({QStringLiteral("--server-config"), m_data.configPath()},
                                        ProgramTest::baseEnvironment(), m_data.logFolder());
    ASSERT_TRUE(program.waitForLog(QStringLiteral("reverse proxy started (server ready)")))
        << ProgramTest::logFiles(m_data.logFolder()).toStdString();
    ASSERT_TRUE(TestSupport::waitFor([&] { return command({QStringLiteral("--list-users")}).exitCode == 0; },
                                     std::chrono::seconds(60)));
    const ProgramTest::Outcome created =
        command({QStringLiteral("--create-user"), QStringLiteral("ann@example.org"), kPassword});
    ASSERT_EQ(created.exitCode, 0) << created.err.toStdString();

    TestSupport::HttpTestClient client(m_port, 60000);
    // Each attempt waits as the server's Retry-After asks once the failures have earned a wait.
    const auto login = [&](const char* email, const QString& password) {
        return loginWhenLetIn(client, QString::fromLatin1(email), password);
    };
    // A login left unanswered says what the program was doing, once: the client waits a minute per try.
    bool told = false;
    const auto state = [&](const TestSupport::HttpTestResponse& r) {
        if (r.status != 0 || std::exchange(told, true))
            return std::string();
        return program.state();
    };
    for (int i = 0; i < 6; ++i) {
        const auto wrong = login("ann@example.org", QStringLiteral("wrong-%1").arg(i));
        EXPECT_EQ(wrong.status, 401) << i << "\n" << state(wrong);
        EXPECT_EQ(message(wrong), QStringLiteral("Invalid username or password")) << i;
    }
    const auto unknown = login("nobody@example.org", kPassword);
    EXPECT_EQ(unknown.status, 401) << state(unknown);
    EXPECT_EQ(message(unknown), QStringLiteral("Invalid username or password."));

    const auto right = login("ann@example.org", kPassword);
    EXPECT_EQ(right.status, 200) << right.body.toStdString() << state(right);
    EXPECT_FALSE(QJsonDocument::fromJson(right.body).object().value(QStringLiteral("token")).toString().isEmpty());

    program.signal(SIGTERM);
    EXPECT_EQ(program.finish().exitCode, 0);
}

TEST_P(ProgramLogin, AFloodOfWrongPasswordsIsRefusedAtOnceWhileOtherLoginsSignIn)
{
    auto program = start(plainSettings(), {QStringLiteral("ann@example.org"), QStringLiteral("bo@example.org"),
                                           QStringLiteral("cy@example.org")});
    constexpr int kFlood = 300;
    std::vector<std::unique_ptr<TestSupport::HttpTestClient>> flood;
    for (int i = 0; i < kFlood; ++i) {
        flood.push_back(std::make_unique<TestSupport::HttpTestClient>(m_port, 60000));
        ASSERT_TRUE(flood.back()->send("POST", "/api/v1/users/login", kJson,
                                       loginBody(QStringLiteral("ann@example.org"), QStringLiteral("wrong-%1").arg(i))))
            << i;
    }
    // While the guesses are under way, another account signs in from another address.
    TestSupport::HttpTestClient other(m_port, 60000, "127.0.0.2");
    const auto bo = login(other, QStringLiteral("bo@example.org"), kPassword);
    EXPECT_EQ(bo.status, 200) << bo.body.toStdString();
    EXPECT_FALSE(QJsonDocument::fromJson(bo.body).object().value(QStringLiteral("token")).toString().isEmpty());

    std::map<int, int> statuses;
    for (int i = 0; i < kFlood; ++i) {
        const auto r = flood[size_t(i)]->receive();
        ++statuses[r.status];
        if (r.status == 429) {
            EXPECT_GE(retryAfter(r), 1) << i;
            EXPECT_EQ(message(r), QStringLiteral("Too many login attempts; try again later")) << i;
        }
    }
    std::string seen;
    for (const auto& [status, count] : statuses)
        seen += " " + std::to_string(status) + "x" + std::to_string(count);
    // Only the first guesses reach the password check; a connection cap of the front door may refuse some.
    EXPECT_EQ(statuses[401] + statuses[429] + statuses[503], kFlood) << seen;
    EXPECT_LE(statuses[401], 10) << seen;
    EXPECT_GE(statuses[429], 1) << seen;

    // The flooded account's failures slow down neither the other accounts of the address nor the
    // account from elsewhere.
    TestSupport::HttpTestClient same(m_port, 60000);
    const auto cy = login(same, QStringLiteral("cy@example.org"), kPassword);
    EXPECT_EQ(cy.status, 200) << cy.body.toStdString();
    const auto unknown = login(same, QStringLiteral("nobody@example.org"), kPassword);
    EXPECT_EQ(unknown.status, 401) << unknown.body.toStdString();
    TestSupport::HttpTestClient elsewhere(m_port, 60000, "127.0.0.3");
    const auto ann = login(elsewhere, QStringLiteral("ann@example.org"), kPassword);
    EXPECT_EQ(ann.status, 200) << ann.body.toStdString();

    program->signal(SIGTERM);
    EXPECT_EQ(program->finish().exitCode, 0);
}

TEST_P(ProgramLogin, ThrowawayEmailsDoNotClearAnAccountsFailures)
{
    auto program = start(plainSettings(), {QStringLiteral("ann@example.org")});
    TestSupport::HttpTestClient guesser(m_port, 60000, "127.0.0.3");
    for (int i = 0; i < 6; ++i) {
        const auto r = loginWhenLetIn(guesser, QStringLiteral("ann@example.org"), QStringLiteral("wrong-%1").arg(i));
        ASSERT_EQ(r.status, 401) << i << " " << r.body.toStdString();
    }
    // More throwaway e-mails than one address keeps accounts for, from the guesser's address and another.
    for (const char* from : {"127.0.0.3", "127.0.0.4"}) {
        TestSupport::HttpTestClient throwaway(m_port, 60000, from);
        for (int i = 0; i < 100; ++i) {
            const auto r = login(throwaway, QStringLiteral("t%1@throwaway.example").arg(i), kPassword);
            EXPECT_TRUE(r.status == 401 || r.status == 429) << from << " " << i << " " << r.status;
        }
    }
    // The account's count went on from its six failures: after the seventh it waits two seconds.
    const auto seventh = loginWhenLetIn(guesser, QStringLiteral("ann@example.org"), QStringLiteral("wrong-7"));
    ASSERT_EQ(seventh.status, 401) << seventh.body.toStdString();
    const auto next = login(guesser, QStringLiteral("ann@example.org"), kPassword);
    EXPECT_EQ(next.status, 429) << "the right password is not checked while the account waits";
    EXPECT_GE(retryAfter(next), 2);
    const auto right = loginWhenLetIn(guesser, QStringLiteral("ann@example.org"), kPassword);
    EXPECT_EQ(right.status, 200) << right.body.toStdString();

    program->signal(SIGTERM);
    EXPECT_EQ(program->finish().exitCode, 0);
}

// The web gateway with a session table of 8: anonymous sessions (mobile sign-in mints) fill half,
// logins the rest; beyond it a new session is refused with 503 and every logged-in session stays.
TEST_P(ProgramLogin, AFullSessionTableRefusesNewSessionsAndKeepsLoggedInOnes)
{
    Korrin::Settings s = plainSettings();
    const QString web = m_data.file(QStringLiteral("web"));
    ASSERT_TRUE(ProgramTest::DataFolder::writeFile(web + QStringLiteral("/index.html"), "<html>web</html>"));
    s.setValue(QStringLiteral("reverse-proxy/web-client-path"), web);
    s.setValue(QStringLiteral("reverse-proxy/session-secret"), QStringLiteral("session-bound-test"));
    s.setValue(QStringLiteral("reverse-proxy/max-sessions"), 8);
    auto program = start(s, {QStringLiteral("ann@example.org")});
    ASSERT_TRUE(TestSupport::waitFor([&] { return TestSupport::HttpTestClient(m_port).get("/auth/session").status == 200; },
                                     std::chrono::seconds(60)));

    // What a page sends: the CSRF cookie of a first safe request, echoed in the header.
    TestSupport::HttpTestClient browser(m_port, 60000);
    const auto first = browser.get("/auth/session");
    const std::string cookie = first.headers.count("set-cookie") ? first.headers.at("set-cookie") : std::string();
    const std::string csrf = cookie.substr(12, cookie.find(';') - 12); // "brevia.csrf=" ... ";"
    const std::map<std::string, std::string> page{
        {"Origin", "http://127.0.0.1"}, {"Cookie", "brevia.csrf=" + csrf}, {"X-CSRF-Token", csrf},
        {"Content-Type", "application/json"}};
    const auto sessionOf = [](const TestSupport::HttpTestResponse& r) {
        const auto it = r.headers.find("set-cookie");
        const std::string all = it == r.headers.end() ? std::string() : it->second;
        const size_t at = all.find("brevia.sid=");
        return at == std::string::npos ? std::string() : all.substr(at + 11, 32);
    };
    std::vector<std::string> loggedIn;
    const auto browserLogin = [&] {
        TestSupport::HttpTestClient c(m_port, 60000);
        return c.request("POST", "/auth/login", page, loginBody(QStringLiteral("ann@example.org"), kPassword));
    };
    const auto r = browserLogin();
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    loggedIn.push_back(sessionOf(r));

    std::map<int, int> mints;
    for (int i = 0; i < 6; ++i) {
        TestSupport::HttpTestClient c(m_port, 60000);
        const auto m = c.request("POST", "/auth/mobile-id", page);
        ++mints[m.status];
        if (m.status == 503) {
            EXPECT_EQ(message(m), QStringLiteral("Too many sessions; try again later"));
        }
    }
    EXPECT_EQ(mints[200], 4) << "anonymous sessions take half the table";
    EXPECT_EQ(mints[503], 2);

    for (int i = 0; i < 3; ++i) {
        const auto more = browserLogin();
        ASSERT_EQ(more.status, 200) << i << " " << more.body.toStdString();
        loggedIn.push_back(sessionOf(more));
    }
    const auto beyond = browserLogin();
    EXPECT_EQ(beyond.status, 503) << beyond.body.toStdString();
    EXPECT_EQ(message(beyond), QStringLiteral("Too many sessions; try again later"));
    for (const std::string& id : loggedIn) {
        ASSERT_EQ(id.size(), 32u);
        TestSupport::HttpTestClient c(m_port, 60000);
        const auto session = c.get("/auth/session", {{"Cookie", "brevia.sid=" + id}});
        EXPECT_TRUE(QJsonDocument::fromJson(session.body).object().value(QStringLiteral("authenticated")).toBool())
            << id << " " << session.body.toStdString();
    }

    program->signal(SIGTERM);
    EXPECT_EQ(program->finish().exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, ProgramLogin, ::testing::Values(Store::Json), ProgramTest::storeName);

} // namespace
