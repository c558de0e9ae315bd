#pragma once

#include "postwick/Address.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace Email {

// One plain-text mail: subject, body, sender, optional reply-to and typed recipients.
// Header texts are stored as given; the sender cleans them when it writes the mail.
class Message {
public:
    // To and Cc recipients appear in their headers; Bcc recipients only receive the mail.
    enum RecipientType { To = 0, Cc = 1, Bcc = 2 };

    void setSubject(const QString& subject);
    const QString& subject() const;
    // The plain-text body, sent as UTF-8 exactly as given.
    void setContent(const QString& content);
    const QString& content() const;

    void addRecipient(const Address& address, RecipientType type = To);
    QList<Address> recipients(RecipientType type) const;
    // Every recipient with its type, in the order added.
    const QList<std::pair<RecipientType, Address>>& allRecipients() const;

    void setSender(const Address& sender);
    const Address& sender() const;
    void setReplyTo(const Address& replyTo);
    // Empty when the message has no reply-to.
    const std::optional<Address>& replyTo() const;

private:
    QString m_subject;
    QString m_content;
    QList<std::pair<RecipientType, Address>> m_recipients;
    Address m_sender;
    std::optional<Address> m_replyTo;
};

} // namespace Email
