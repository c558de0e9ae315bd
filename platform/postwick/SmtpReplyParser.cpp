/*
 * Collects received bytes and cuts complete replies out of them, however the network split them.
 * append adds bytes and takeReply returns one reply per call; once a malformed or oversized one
 * sets m_failed, both do nothing more.
 */
#include "postwick/SmtpReplyParser_p.h"

namespace Email {

void SmtpReplyParser::append(const QByteArray& bytes)
{
    if (m_failed)
        return;
    if (m_position > 0) {
        m_buffer.remove(0, m_position);
        m_position = 0;
    }
    m_buffer.append(bytes);
    // Only an unfinished line is judged here; with a line end present, takeReply measures the
    // reply.
    if (m_buffer.size() > kMaxReplyBytes && m_buffer.indexOf('\n') < 0)
        m_failed = true;
}

int SmtpReplyParser::lineCode(const QByteArray& line)
{
    // "250" and "250-SIZE" give 250; "2500" and "199" give 0.
    if (line.size() < 3 || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        return 0;
    if (line[0] < '2' || line[0] > '5' || line[1] < '0' || line[1] > '9' || line[2] < '0' || line[2] > '9')
        return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// m_position moves only when the last line is in, so a half-received reply is read again from its
// first line next time. For "250-a\r\n250 b\r\n" position goes 0, 7, 14 and the lines are "a" and
// "b".
std::optional<SmtpReply> SmtpReplyParser::takeReply()
{
    if (m_failed)
        return std::nullopt;
    SmtpReply reply;
    int position = m_position;
    while (true) {
        const int end = m_buffer.indexOf('\n', position);
        if (end < 0) {
            if (m_buffer.size() - m_position > kMaxReplyBytes)
                m_failed = true;
            return std::nullopt;
        }
        QByteArray line = m_buffer.mid(position, end - position);
        if (line.endsWith('\r'))
            line.chop(1);
        position = end + 1;
        const int code = lineCode(line);
        if (code == 0 || (reply.code != 0 && code != reply.code) || position - m_position > kMaxReplyBytes) {
            m_failed = true;
            return std::nullopt;
        }
        reply.code = code;
        reply.lines.append(line.mid(4));
        if (line.size() == 3 || line[3] == ' ')
            break;
    }
    m_position = position;
    if (m_position == m_buffer.size()) {
        m_buffer.clear();
        m_position = 0;
    }
    return reply;
}

bool SmtpReplyParser::failed() const
{
    return m_failed;
}

void SmtpReplyParser::clear()
{
    m_buffer.clear();
    m_position = 0;
}

} // namespace Email
