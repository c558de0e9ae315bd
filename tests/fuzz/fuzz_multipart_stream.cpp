// Feeds arbitrary bytes as a multipart body that arrives in pieces: the first byte chooses the piece
// sizes. The parts read piece by piece must equal those of the body read whole, and the upload parser
// given the same pieces must leave no staging directory behind once the request is abandoned.
#include "restapi_frontend/Multipart.h"
#include "restapi_frontend/RequestParsers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

class Collecting : public Gantry::MultipartReader::Sink
{
public:
    void partBegin(const std::string& name, const std::optional<std::string>& filename) override
    {
        if (open)
            abort(); // a part begins only after the one before it ended
        open = true;
        parts.push_back({name, filename, {}});
    }
    void partData(std::string_view bytes) override
    {
        if (!open)
            abort();
        parts.back().data.append(bytes);
    }
    void partEnd() override
    {
        if (!open)
            abort();
        open = false;
    }

    bool open = false;
    std::vector<Gantry::MultipartPart> parts;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t step = size_t(data[0] % 17) + 1;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto whole = Gantry::parseMultipart(body, "b0und");
    Collecting sink;
    Gantry::MultipartReader reader("b0und", sink);
    bool ok = true;
    for (size_t at = 0; ok && at < body.size(); at += step)
        ok = reader.feed(std::string_view(body).substr(at, step));
    ok = ok && reader.finish();
    if (ok != std::holds_alternative<std::vector<Gantry::MultipartPart>>(whole))
        abort();
    if (!ok) {
        if (reader.error() != std::get<std::string>(whole))
            abort();
    } else {
        const auto& expected = std::get<std::vector<Gantry::MultipartPart>>(whole);
        size_t i = 0;
        for (const auto& p : sink.parts) {
            if (p.name.empty())
                continue;
            if (i >= expected.size() || p.name != expected[i].name || p.filename != expected[i].filename
                || p.data != expected[i].data)
                abort();
            ++i;
        }
        if (i != expected.size())
            abort();
    }

    Gantry::HttpRequest r;
    r.message.method(boost::beast::http::verb::post);
    r.message.target("/api/v1/canvases/c/images");
    r.message.set(boost::beast::http::field::content_type, "multipart/form-data; boundary=b0und");
    std::string staged;
    {
        Gantry::MultipartParser parser;
        parser.beginBody(r);
        for (size_t at = 0; at < body.size(); at += step)
            parser.bodyData(std::string_view(body).substr(at, step));
        parser.endBody();
        (void)parser.ParseHttpRequest(r);
        staged = parser.stagingDirectory();
    }
    struct stat st;
    if (!staged.empty() && ::stat(staged.c_str(), &st) == 0)
        abort(); // an upload nobody took is removed with its parser
    return 0;
}
