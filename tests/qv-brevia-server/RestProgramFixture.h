#pragma once

// The program with its REST API behind the reverse proxy on the fixture's port, plainly (no redirect to TLS),
// and the calls its users make there with a login token.
#include "StoreFixture.h"

#include "support/HttpTestClient.h"
#include "support/server/TestAccount.h"
#include "support/WaitFor.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <string>

namespace ProgramTest {

class RestProgramFixture : public StoreFixture {
protected:
    void writeRestConfig()
    {
        Korrin::Settings s = proxySettings();
        s.setHttpRedirectEnabled(false);
        ASSERT_TRUE(m_data.writeConfig(s));
    }

    // An account made on the store by the core library, then the REST configuration written.
    void seedAccountAndWriteRestConfig(const QString& name, const QString& email, const QString& password, bool admin)
    {
        auto server = libraryServer();
        ASSERT_TRUE(server->start());
        TestSupport::TestAccount::create(*server, name, email, password, admin);
        server->stop();
        writeRestConfig();
    }

    // Started on the configuration; returns once the REST API answers on the public port.
    std::unique_ptr<RunningProgram> startRestProgram()
    {
        clearLogs();
        auto program = std::make_unique<RunningProgram>(QStringList{QStringLiteral("--server-config"), m_data.configPath()},
                                                        baseEnvironment(), m_data.logFolder());
        EXPECT_TRUE(program->waitForLog(QStringLiteral("reverse proxy started (server ready)")))
            << logFiles(m_data.logFolder()).toStdString();
        TestSupport::HttpTestClient http(m_port);
        EXPECT_TRUE(TestSupport::waitFor([&] { return http.get("/api/v1/server-info").status == 200; },
                                         std::chrono::seconds(60)))
            << logFiles(m_data.logFolder()).toStdString();
        return program;
    }

    // Stops the program on SIGTERM, expecting a clean exit; its log.
    QString stop(std::unique_ptr<RunningProgram>& program)
    {
        program->signal(SIGTERM);
        const Outcome outcome = program->finish();
        EXPECT_EQ(outcome.exitCode, 0) << outcome.logText().toStdString();
        program.reset();
        return outcome.logText();
    }

    // A login token of the user with that password.
    std::string login(const QString& email, const QString& password) const
    {
        TestSupport::HttpTestClient http(m_port);
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
                .toJson(QJsonDocument::Compact);
        const TestSupport::HttpTestResponse r =
            http.request("POST", "/api/v1/users/login", {{"Content-Type", "application/json"}}, body);
        EXPECT_EQ(r.status, 200) << r.body.constData();
        return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("token")).toString().toStdString();
    }

    // A request of the token's user, with a JSON body when one is given. The first read of a canvas after a
    // restart loads it, which a loaded machine may take longer than the client's default 10 s for.
    TestSupport::HttpTestResponse call(const std::string& token, const char* method, const QByteArray& path,
                                       const QByteArray& body = {}) const
    {
        TestSupport::HttpTestClient http(m_port, 60000);
        std::map<std::string, std::string> headers{{"Private-Token", token}};
        if (!body.isEmpty())
            headers["Content-Type"] = "application/json";
        return http.request(method, path.toStdString(), headers, body);
    }

    // The "id" of an answer's object.
    static QString idOf(const TestSupport::HttpTestResponse& r)
    {
        return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("id")).toString();
    }
};

// The program's REST API with one administrator, Ada, seeded on the store before each test.
class AdminRestProgramFixture : public RestProgramFixture {
protected:
    static inline const QString kEmail = QStringLiteral("ada@example.org");
    static inline const QString kPassword = QStringLiteral("Seed-password-1");

    void SetUp() override
    {
        RestProgramFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        seedAccountAndWriteRestConfig(QStringLiteral("Ada"), kEmail, kPassword, true);
    }
};

} // namespace ProgramTest
