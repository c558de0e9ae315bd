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

// One part of a multipart/form-data body; the views point into the body.
struct MultipartPart
{
    std::string name;
    std::optional<std::string> filename;
    std::string_view data;
};

// The parts of a multipart body, or the parser's message.
std::variant<std::vector<MultipartPart>, std::string> parseMultipart(std::string_view body, std::string_view boundary);

} // namespace Gantry
