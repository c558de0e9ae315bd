#include "accounts/EmailSender.h"

#include "accounts/User.h"
#include "config/Settings.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "postwick/Sender.h"

#include <QSslError>

#include <optional>

namespace Korrin {

struct EmailSender::D {
    Email::Sender sender;
    std::optional<Email::Address> replyTo;
    QString externalUrl; // every link in the mails starts with it
};

EmailSender::NotConfiguredError::NotConfiguredError()
    : std::logic_error("Failed to send email. Email settings are not configured.")
{
}

EmailSender::NoRecipientError::NoRecipientError()
    : std::runtime_error("Failed to send message: Message has no recipient address")
{
}

EmailSender::EmailSender() = default;
EmailSender::~EmailSender() = default;

bool EmailSender::isValidEmailAddress(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('@'), Qt::KeepEmptyParts);
    return parts.size() == 2 && !parts[0].isEmpty() && !parts[1].isEmpty();
}

EmailSender::Validation EmailSender::validateSettings(const Settings& settings)
{
    auto refused = [](const char* key, const char* what) {
        return Validation{false, QStringLiteral("Configuration option '%1' is %2, email sending is disabled")
                                     .arg(QLatin1String(key), QLatin1String(what))};
    };
    if (settings.smtpHost().isEmpty())
        return refused("smtp/host", "empty");
    if (settings.mailSenderAddress().isEmpty())
        return refused("mail/sender-address", "empty");
    if (!isValidEmailAddress(settings.mailSenderAddress()))
        return refused("mail/sender-address", "malformed");
    // A reply-to name without its address is refused as a malformed address.
    const bool replyToGiven = !settings.mailReplyToAddress().isEmpty() || !settings.mailReplyToName().isEmpty();
    if (replyToGiven && !isValidEmailAddress(settings.mailReplyToAddress()))
        return refused("mail/reply-to-address", "malformed");
    return Validation{true, QString()};
}

bool EmailSender::reset(const Settings& settings)
{
    FERROW_ASSERT_MAIN_THREAD();
    d.reset();
    const Validation validation = validateSettings(settings);
    if (!validation.usable) {
        Ferrow::Trace::traceMsg("EmailSender", Ferrow::Trace::Warning, "%s", qPrintable(validation.reason));
        return false;
    }
    auto next = std::make_unique<D>();
    if (!settings.mailReplyToAddress().isEmpty())
        next->replyTo = Email::Address{settings.mailReplyToAddress(), settings.mailReplyToName()};
    switch (settings.smtpSecurity()) {
    case Settings::none:
        next->sender.setEncryptionType(Email::Sender::None);
        break;
    case Settings::tls:
        next->sender.setEncryptionType(Email::Sender::Tls);
        break;
    case Settings::starttls:
        next->sender.setEncryptionType(Email::Sender::StartTls);
        break;
    }
    if (settings.smtpAllowSelfSignedCertificates())
        next->sender.setIgnoredSslErrors({QSslError::SelfSignedCertificate, QSslError::SelfSignedCertificateInChain});
    next->sender.setEmailSenderName(settings.mailSenderName());
    next->sender.setEmailSenderAddress(settings.mailSenderAddress());
    next->sender.setSmtpHost(settings.smtpHost());
    next->sender.setSmtpPort(settings.smtpPort());
    next->sender.setSmtpUsername(settings.smtpUsername());
    next->sender.setSmtpPassword(settings.smtpPassword());
    next->externalUrl = settings.externalURL().toString();
    d = std::move(next);
    return true;
}

Futures::Future<Futures::Unit> EmailSender::sendMessage(Email::Message&& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!d)
        return Futures::makeFuture<Futures::Unit>(NotConfiguredError());
    if (message.recipients(Email::Message::To).isEmpty())
        return Futures::makeFuture<Futures::Unit>(NoRecipientError());
    if (!message.replyTo() && d->replyTo)
        message.setReplyTo(*d->replyTo);
    if (message.sender().address.isEmpty() && message.sender().name.isEmpty())
        message.setSender(Email::Address{d->sender.emailSenderAddress(), d->sender.emailSenderName()});
    return d->sender.queueMessage(std::move(message)).thenValue([](Email::Sender::SendStatus status) {
        if (!status.success)
            throw SendMessageError(status.error.toStdString());
        return Futures::Unit{};
    });
}

Futures::Future<Futures::Unit> EmailSender::sendMessage(const Email::Address& recipient, const QString& subject,
                                                        const QString& content)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!d)
        return Futures::makeFuture<Futures::Unit>(NotConfiguredError());
    Email::Message message = d->sender.templateMessage();
    message.addRecipient(recipient, Email::Message::To);
    if (d->replyTo)
        message.setReplyTo(*d->replyTo);
    message.setSubject(subject);
    message.setContent(content);
    return sendMessage(std::move(message));
}

Futures::Future<Futures::Unit> EmailSender::sendAccountMail(const Email::Address& recipient, const QString& subject,
                                                            const QString& content)
{
    Email::Message message;
    message.setSubject(subject);
    message.setContent(content);
    message.addRecipient(recipient, Email::Message::To);
    return sendMessage(std::move(message));
}

Futures::Future<Futures::Unit> EmailSender::sendNewUserConfirmMessage(const User& user, const QString& token)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!d)
        return Futures::makeFuture<Futures::Unit>(NotConfiguredError());
    return sendAccountMail(
        Email::Address{user.email, user.fullName}, QStringLiteral("Confirm your email address for Brevia Haven"),
        QStringLiteral("Hi ") + user.fullName +
            QStringLiteral("\r\n\r\nThank you for registering to Brevia Haven. Please open the link below to confirm "
                           "your email address and activate your account.\r\n\r\n") +
            d->externalUrl + QStringLiteral("/users/confirm-new-user?token=") + token + QStringLiteral("\r\n"));
}

Futures::Future<Futures::Unit> EmailSender::sendEmailChangeConfirmMessage(const User& user, const QString& newEmail,
                                                                          const QString& token)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!d)
        return Futures::makeFuture<Futures::Unit>(NotConfiguredError());
    // The confirmation goes to the new address: only its owner can confirm it.
    return sendAccountMail(
        Email::Address{newEmail, user.fullName}, QStringLiteral("Confirm your new email address for Brevia Haven"),
        QStringLiteral("Hi ") + user.fullName + QStringLiteral("\r\n\r\nYou asked to change your email address to ") +
            newEmail + QStringLiteral(".\r\n\r\nPlease open the link below to confirm this new email address.\r\n\r\n") +
            d->externalUrl + QStringLiteral("/users/confirm-new-email?token=") + token + QStringLiteral("\r\n"));
}

Futures::Future<Futures::Unit> EmailSender::sendPasswordResetMessage(const User& user, const QString& token)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!d)
        return Futures::makeFuture<Futures::Unit>(NotConfiguredError());
    return sendAccountMail(
        Email::Address{user.email, user.fullName}, QStringLiteral("Reset your Brevia Haven password"),
        QStringLiteral("Hi ") + user.fullName + QStringLiteral("\r\n\r\nYou can reset your password using this link: ") +
            d->externalUrl + QStringLiteral("/users/password/reset?token=") + token +
            QStringLiteral("\r\n\r\nIf you didn't request a password reset, you can just ignore this email.\r\n"));
}

Futures::Future<Futures::Unit> EmailSender::sendTestEmail(const User& user)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!d)
        return Futures::makeFuture<Futures::Unit>(NotConfiguredError());
    return sendAccountMail(Email::Address{user.email, user.fullName}, QStringLiteral("Brevia test"),
                           QStringLiteral("This is a test email sent by Brevia\r\nBrevia URL: ") + d->externalUrl);
}

} // namespace Korrin
