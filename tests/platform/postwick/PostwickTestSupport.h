/*
 * Builds senders and messages for the mail tests and sends them with a bounded wait. A test starts
 * a SmtpTestServer, gets a sender for it from makeSender, fills a message with makeMessage and
 * passes both to send, which blocks until the status is in. The server must be running first,
 * because makeSender reads its port.
 */
#pragma once

#include "postwick/Sender.h"

#include "support/QtPrintTo.h"
#include "support/SmtpTestServer.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <ostream>

namespace PostwickTest {

using TestSupport::SmtpServerOptions;
using TestSupport::SmtpTestServer;
using TestSupport::headerNames;
using TestSupport::headerValues;
using TestSupport::strings;

// A sender aimed at the test server, with a short reply time-out so that stalls end quickly.
inline std::unique_ptr<Email::Sender> makeSender(const SmtpTestServer& server,
                                                 Email::Sender::EncryptionType encryption = Email::Sender::None)
{
    auto sender = std::make_unique<Email::Sender>();
    sender->setSmtpHost(QStringLiteral("127.0.0.1"));
    sender->setSmtpPort(server.port());
    sender->setEncryptionType(encryption);
    sender->setEmailSenderAddress(QStringLiteral("noreply@brevia.test"));
    sender->setEmailSenderName(QStringLiteral("Brevia Haven"));
    // Must stay well below the 60 seconds that send waits, so that a stalled server yields a
    // failed status and not an expired wait.
    sender->setReplyTimeout(std::chrono::milliseconds(3000));
    return sender;
}

inline Email::Message makeMessage(const Email::Sender& sender, const QString& to, const QString& subject = QStringLiteral("Hello"),
                                  const QString& content = QStringLiteral("Body\r\n"))
{
    // Starts from the sender's template, so the sender settings must be made before this call.
    Email::Message message = sender.templateMessage();
    message.addRecipient(Email::Address{to, QString()}, Email::Message::To);
    message.setSubject(subject);
    message.setContent(content);
    return message;
}

// Sends and waits (bounded) for the status.
inline Email::Sender::SendStatus send(Email::Sender& sender, Email::Message message)
{
    return sender.queueMessage(std::move(message)).get(std::chrono::seconds(60));
}

} // namespace PostwickTest
