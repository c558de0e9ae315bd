#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Gantry {

// A media type with its parameters ("multipart/form-data; boundary=x"); names are lower case.
struct MediaType
{
    std::string type;
    std::map<std::string, std::string> params;

    // The media type, or the parser's message.
    static std::variant<MediaType, std::string> parse(std::string_view text);
};

// Reads a multipart/form-data body as it arrives, in pieces of any size: each part's bytes go to the
// sink as they come, so only a part's headers and a boundary's length of bytes are held.
class MultipartReader
{
public:
    class Sink
    {
    public:
        virtual ~Sink() = default;
        // A part begins; its name and file name come from its Content-Disposition (an empty name for
        // a part without one).
        virtual void partBegin(const std::string& name, const std::optional<std::string>& filename) = 0;
        virtual void partData(std::string_view bytes) = 0;
        virtual void partEnd() = 0;
    };

    MultipartReader(std::string_view boundary, Sink& sink);

    // The next bytes of the body; false once the body is refused (error() says why); bytes after the
    // closing boundary are ignored.
    bool feed(std::string_view bytes);
    // The body has ended; false when it ended before its closing boundary.
    bool finish();
    const std::string& error() const { return m_error; }

private:
    enum class State { Preamble, AfterBoundary, Headers, Body, Done, Failed };

    bool fail(std::string message);
    bool afterBoundary();
    bool headers();
    bool body();

    Sink& m_sink;
    std::string m_delimiter; // CRLF, "--" and the boundary
    State m_state = State::Preamble;
    std::string m_held;      // bytes not decided yet
    std::string m_error;
};

// One part of a multipart/form-data body read whole.
struct MultipartPart
{
    std::string name;
    std::optional<std::string> filename;
    std::string data;
};

// The named parts of a multipart body, or the parser's message.
std::variant<std::vector<MultipartPart>, std::string> parseMultipart(std::string_view body, std::string_view boundary);

} // namespace Gantry
