#pragma once

#include "postwick/Address.h"
#include "postwick/Message.h"

#include <futures/Future.h>
#include <futures/Unit.h>

#include <QString>

#include <memory>
#include <stdexcept>

namespace Korrin {

class Settings;
struct User;

// Composes the server's account mails (new-account confirmation, changed address, password reset,
// test mail) and hands them to the mail library. Not configured until `reset` gets usable mail
// settings; every send then fails at once. Main thread only; the futures complete where the mail
// library reports the outcome, so callers continue them on an executor of their choice.
class EmailSender {
public:
    class NotConfiguredError : public std::logic_error {
    public:
        NotConfiguredError();
    };
    class NoRecipientError : public std::runtime_error {
    public:
        NoRecipientError();
    };
    class SendMessageError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Validation {
        bool usable = false;
        QString reason; // empty when usable
    };

    EmailSender();
    ~EmailSender();
    EmailSender(const EmailSender&) = delete;
    EmailSender& operator=(const EmailSender&) = delete;

    // Drops the current configuration, then configures from the settings when they are usable.
    bool reset(const Settings& settings);
    bool isConfigured() const { return d != nullptr; }

    static Validation validateSettings(const Settings& settings);
    // Exactly one at sign with at least one character on each side; nothing else is checked.
    static bool isValidEmailAddress(const QString& text);

    Futures::Future<Futures::Unit> sendMessage(Email::Message&& message);
    Futures::Future<Futures::Unit> sendMessage(const Email::Address& recipient, const QString& subject,
                                               const QString& content);

    Futures::Future<Futures::Unit> sendNewUserConfirmMessage(const User& user, const QString& token);
    Futures::Future<Futures::Unit> sendEmailChangeConfirmMessage(const User& user, const QString& newEmail,
                                                                 const QString& token);
    Futures::Future<Futures::Unit> sendPasswordResetMessage(const User& user, const QString& token);
    Futures::Future<Futures::Unit> sendTestEmail(const User& user);

private:
    struct D;
    Futures::Future<Futures::Unit> sendAccountMail(const Email::Address& recipient, const QString& subject,
                                                   const QString& content);
    std::unique_ptr<D> d;
};

} // namespace Korrin
