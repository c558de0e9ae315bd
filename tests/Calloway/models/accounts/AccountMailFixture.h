#pragma once

#include "AccountModelsFixture.h"

#include "support/SmtpTestServer.h"

#include "config/Settings.h"

#include <QRegularExpression>
#include <QUrl>

namespace AccountModelsTest {

// The account models with the server's mail going to an aiosmtpd server, and the account links
// read back from the mails it received.
class AccountMailTest : public AccountModelsTest {
protected:
    void SetUp() override
    {
        AccountModelsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_GT(smtp.port(), 0);
        Korrin::Settings settings = server->server().settings();
        settings.setSmtpHost(QStringLiteral("127.0.0.1"));
        settings.setSmtpPort(smtp.port());
        settings.setMailSenderAddress(QStringLiteral("noreply@brevia.test"));
        settings.setMailSenderName(QStringLiteral("Brevia Haven"));
        settings.setExternalURL(QUrl(QStringLiteral("https://brevia.example.test")));
        ASSERT_TRUE(server->server().updateSettings(settings).success);
    }

    // Waits for the n-th mail (counted from 1); that mail.
    QJsonObject waitForMail(size_t n)
    {
        EXPECT_TRUE(TestSupport::waitFor([&] { return smtp.mails().size() >= n; })) << "mail " << n;
        const auto mails = smtp.mails();
        return mails.size() >= n ? mails[n - 1] : QJsonObject();
    }
    static QStringList recipients(const QJsonObject& mail) { return TestSupport::strings(mail.value("rcpt_tos")); }
    // The token of the mail's link to that path of the external address; empty when there is none.
    static QString linkToken(const QJsonObject& mail, const QString& path)
    {
        const QRegularExpression link(QRegularExpression::escape("https://brevia.example.test" + path + "?token=") +
                                      QStringLiteral("([A-Za-z0-9_-]+)"));
        return link.match(mail.value("body").toString()).captured(1);
    }

    HttpTestResponse guest(const std::string& method, const std::string& target, const QJsonObject& body = {})
    {
        return server->request(method, "/api/v1" + target, {}, QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    int login(const QString& email, const QString& password)
    {
        return guest("POST", "/users/login", QJsonObject{{"email", email}, {"password", password}}).status;
    }

    TestSupport::SmtpTestServer smtp;
};

} // namespace AccountModelsTest
