#include "reverse_proxy/NdjsonBridge.h"
#include "reverse_proxy/NdjsonParser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks, std::string* pending = nullptr)
{
    std::vector<std::string> lines;
    Gantry::ndjsonParser parser([&](std::string_view line) { lines.emplace_back(line); });
    for (const std::string& c : chunks)
        parser.feed(c);
    if (pending)
        *pending = parser.pending();
    return lines;
}

TEST(NdjsonParser, LinesAcrossChunksTrimmedWithoutEmptyOnes)
{
    using Lines = std::vector<std::string>;
    const struct
    {
        std::vector<std::string> chunks;
        Lines lines;
        std::string pending;
    } cases[] = {
        {{"{\"a\":1}\n{\"b\"", ":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}, ""},
        {{"x\r\n", "\r\n", "   \n", "\t y \r\n"}, {"x", "y"}, ""},
        {{"a\r\r\n"}, {"a"}, ""},
        {{"\n\n\n"}, {}, ""},
        {{"one\ntwo"}, {"one"}, "two"},
        {{"o", "n", "e", "\n"}, {"one"}, ""},
        {{std::string(100000, 'z') + "\n"}, {std::string(100000, 'z')}, ""},
    };
    for (const auto& c : cases) {
        std::string pending;
        EXPECT_EQ(split(c.chunks, &pending), c.lines);
        EXPECT_EQ(pending, c.pending);
    }
}

TEST(NdjsonBridge, CanvasIdIsOneEscapedPathSegment)
{
    EXPECT_EQ(Gantry::ndjsonBridge::requestPath("", "abc-1_2.3~"),
              "/api/v1/canvases/abc-1_2.3~/widgets?subscribe=true&annotations=1");
    EXPECT_EQ(Gantry::ndjsonBridge::requestPath("/base", "a/b?c d%"),
              "/base/api/v1/canvases/a%2Fb%3Fc%20d%25/widgets?subscribe=true&annotations=1");
}

} // namespace
