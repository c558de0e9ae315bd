// Password logins at the program's public port, as a guesser tries them: wrong passwords and an
// unknown address answer alike, and after a run of failures the right password still signs in,
// once the wait the failures earned is over.
#include "StoreFixture.h"

#include "support/HttpTestClient.h"
#include "support/WaitFor.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>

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
};

QString message(const TestSupport::HttpTestResponse& r)
{
    return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("msg")).toString();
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
    const auto login = [&](const char* email, const QString& password) {
        const QJsonObject body{{QStringLiteral("email"), QString::fromLatin1(email)},
                               {QStringLiteral("password"), password}};
        return client.request("POST", "/api/v1/users/login", {{"Content-Type", "application/json"}},
                              QJsonDocument(body).toJson(QJsonDocument::Compact));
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

INSTANTIATE_TEST_SUITE_P(Stores, ProgramLogin, ::testing::Values(Store::Json), ProgramTest::storeName);

} // namespace
