/*
 * Keeps a reply as a row of pieces, each an own string or a shared lent text, and gives them out
 * as a size, a copy or buffers. Own text runs together in the last piece until a lent one ends the
 * run, so the order of appends is kept.
 */
#include "restapi_frontend/ReplyBytes.h"

namespace Gantry {

namespace {

constexpr size_t kJoinLimit = 4096;

} // namespace

void ReplyBytes::append(std::string_view bytes)
{
    if (!bytes.empty())
        ownTail().append(bytes);
}

void ReplyBytes::append(std::shared_ptr<const LentText> lent)
{
    if (lent && !lent->view().empty())
        m_pieces.push_back({{}, std::move(lent)});
}

void ReplyBytes::append(ReplyBytes&& other)
{
    // A text of 4096 bytes is copied into the tail, one of 4097 becomes a piece of its own.
    for (Piece& piece : other.m_pieces) {
        // Small texts join the tail; large ones and lent ones move over as they are.
        if (piece.lent || piece.own.size() > kJoinLimit)
            m_pieces.push_back(std::move(piece));
        else
            append(piece.own);
    }
    other.m_pieces.clear();
}

std::string& ReplyBytes::ownTail()
{
    // A lent piece cannot grow, so own text after it needs a new piece.
    if (m_pieces.empty() || m_pieces.back().lent)
        m_pieces.push_back({});
    return m_pieces.back().own;
}

size_t ReplyBytes::size() const
{
    size_t n = 0;
    for (const Piece& piece : m_pieces)
        n += piece.lent ? piece.lent->view().size() : piece.own.size();
    return n;
}

std::string ReplyBytes::joined() const
{
    std::string out;
    out.reserve(size());
    for (const Piece& piece : m_pieces)
        out += piece.lent ? piece.lent->view() : std::string_view(piece.own);
    return out;
}

std::vector<boost::asio::const_buffer> ReplyBytes::buffers() const
{
    std::vector<boost::asio::const_buffer> out;
    out.reserve(m_pieces.size());
    for (const Piece& piece : m_pieces) {
        const std::string_view bytes = piece.lent ? piece.lent->view() : std::string_view(piece.own);
        if (!bytes.empty())
            out.emplace_back(bytes.data(), bytes.size());
    }
    return out;
}

void ReplyBytes::clearKeepingRoom()
{
    std::string room;
    // This leaves one empty own piece, which size() counts as 0 and buffers() skips.
    if (!m_pieces.empty() && !m_pieces.back().lent)
        room = std::move(m_pieces.back().own);
    m_pieces.clear();
    room.clear();
    m_pieces.push_back({std::move(room), nullptr});
}

} // namespace Gantry
