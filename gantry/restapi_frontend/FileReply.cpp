#include "restapi_frontend/FileReply.h"

#include <fstream>
#include <map>
#include <sys/stat.h>

namespace Gantry {

namespace {

std::string contentType(const std::string& path)
{
    static const std::map<std::string, std::string> types{
        {".png", "image/png"},        {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},        {".webp", "image/webp"},    {".svg", "image/svg+xml"},
        {".pdf", "application/pdf"},  {".mp4", "video/mp4"},      {".webm", "video/webm"},
        {".csv", "text/csv; charset=utf-8"}, {".json", "application/json"}, {".txt", "text/plain; charset=utf-8"}};
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos) {
        std::string ext = path.substr(dot);
        for (auto& c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (auto it = types.find(ext); it != types.end())
            return it->second;
    }
    return "application/octet-stream";
}

} // namespace

void serveFile(const std::string& path, ResponseWriter& w, const HttpRequest& r)
{
    struct stat st;
    std::ifstream in(path, std::ios::binary);
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !in) {
        w.setHeader("Content-Type", "text/plain; charset=utf-8");
        w.setHeader("X-Content-Type-Options", "nosniff");
        w.writeHeader(404);
        w.write("404 page not found\n");
        return;
    }
    const uint64_t size = uint64_t(st.st_size);
    uint64_t first = 0;
    uint64_t last = size ? size - 1 : 0;
    bool partial = false;
    const auto range = r.message.base()["Range"];
    if (!range.empty() && size > 0) {
        const std::string text(range.data(), range.size());
        unsigned long long a = 0, b = 0;
        char dash = 0;
        if (text.rfind("bytes=", 0) == 0 && text.find(',') == std::string::npos) {
            const std::string spec = text.substr(6);
            if (std::sscanf(spec.c_str(), "%llu%c%llu", &a, &dash, &b) == 3 && dash == '-' && a <= b && a < size) {
                first = a;
                last = std::min<uint64_t>(b, size - 1);
                partial = true;
            } else if (std::sscanf(spec.c_str(), "%llu%c", &a, &dash) == 2 && dash == '-' && spec.back() == '-'
                       && a < size) {
                first = a;
                partial = true;
            }
        }
    }
    w.setHeader("Content-Type", contentType(path));
    w.setHeader("Accept-Ranges", "bytes");
    if (partial) {
        w.setHeader("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
        w.writeHeader(206);
    }
    std::string data;
    if (size > 0) {
        data.resize(size_t(last - first + 1));
        in.seekg(std::streamoff(first));
        in.read(data.data(), std::streamsize(data.size()));
        data.resize(size_t(in.gcount()));
    }
    w.write(data);
}

} // namespace Gantry
