#pragma once

#include "postwick/SmtpReply_p.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace Email {

// Splits the bytes an SMTP server sends into replies ("250-first", "250 last"). Anything that is
// not a reply, or a reply longer than kMaxReplyBytes, puts the parser into the failed state.
class SmtpReplyParser {
public:
    static constexpr int kMaxReplyBytes = 64 * 1024;

    void append(const QByteArray& bytes);
    // The next complete reply, if one has arrived.
    std::optional<SmtpReply> takeReply();
    bool failed() const;
    // Drops everything received so far (used when the connection turns to TLS).
    void clear();

private:
    // The line's code, or 0 when the line is not a reply line.
    static int lineCode(const QByteArray& line);

    QByteArray m_buffer;
    int m_position = 0; // start of the first line not yet part of a returned reply
    bool m_failed = false;
};

} // namespace Email
