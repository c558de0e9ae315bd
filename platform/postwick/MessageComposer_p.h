#pragma once

#include "postwick/Message.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace Email {

// Writes a message as an Internet mail: headers with RFC 2047 encoded words where needed and a
// base64 text/plain UTF-8 body, every line ended by CR LF.
class MessageComposer {
public:
    // The complete mail, without the SMTP end-of-data line.
    static QByteArray compose(const Message& message, const QDateTime& date, const QByteArray& messageId);
    // A fresh "<unique@domain>" Message-ID, the domain taken from the sender's address.
    static QByteArray makeMessageId(const QString& senderAddress);
    // The header value without CR, LF and NUL, so that no text can start a header of its own.
    static QString cleanHeaderText(const QString& text);
    // Encoded words of at most 75 characters, folded onto continuation lines.
    static QByteArray encodedWords(const QString& text);
    // Whether the address can go into an SMTP command and a header as it is: printable ASCII
    // without spaces or angle brackets.
    static bool isUsableAddress(const QString& address);
    // The DATA payload: lines starting with "." doubled, ended by the "." line.
    static QByteArray dotStuff(const QByteArray& mail);

private:
    static QByteArray mailbox(const Address& address);
    static QByteArray addressList(const QList<Address>& addresses);
    static QByteArray subjectValue(const QString& subject);
};

} // namespace Email
