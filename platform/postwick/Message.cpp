#include "postwick/Message.h"

namespace Email {

void Message::setSubject(const QString& subject)
{
    m_subject = subject;
}

const QString& Message::subject() const
{
    return m_subject;
}

void Message::setContent(const QString& content)
{
    m_content = content;
}

const QString& Message::content() const
{
    return m_content;
}

void Message::addRecipient(const Address& address, RecipientType type)
{
    m_recipients.append({type, address});
}

QList<Address> Message::recipients(RecipientType type) const
{
    QList<Address> out;
    for (const auto& [recipientType, address] : m_recipients)
        if (recipientType == type)
            out.append(address);
    return out;
}

const QList<std::pair<Message::RecipientType, Address>>& Message::allRecipients() const
{
    return m_recipients;
}

void Message::setSender(const Address& sender)
{
    m_sender = sender;
}

const Address& Message::sender() const
{
    return m_sender;
}

void Message::setReplyTo(const Address& replyTo)
{
    m_replyTo = replyTo;
}

const std::optional<Address>& Message::replyTo() const
{
    return m_replyTo;
}

} // namespace Email
