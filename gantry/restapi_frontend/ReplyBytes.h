#pragma once

#include "interop/LentText.h"

#include <boost/asio/buffer.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Gantry {

// The bytes of a reply in the order they go out: texts of the front end's own, and texts the back end
// lent, which are sent from the back end's bytes without a copy. One write sends all of them.
class ReplyBytes
{
public:
    ReplyBytes() = default;
    explicit ReplyBytes(std::string own) { m_pieces.push_back({std::move(own), nullptr}); }

    void append(std::string_view bytes);
    void append(std::shared_ptr<const LentText> lent);
    void append(ReplyBytes&& other);
    // The text at the end, for bytes appended in place (a file's next piece).
    std::string& ownTail();

    size_t size() const;
    bool empty() const { return size() == 0; }
    // The bytes as one text, copied.
    std::string joined() const;
    // The bytes as buffers, valid while this is unchanged.
    std::vector<boost::asio::const_buffer> buffers() const;
    // Empty again; the room of the last own text stays for the next piece.
    void clearKeepingRoom();
    void swap(ReplyBytes& other) noexcept { m_pieces.swap(other.m_pieces); }

private:
    struct Piece
    {
        std::string own;
        std::shared_ptr<const LentText> lent; // when set, the piece's bytes
    };
    std::vector<Piece> m_pieces;
};

} // namespace Gantry
