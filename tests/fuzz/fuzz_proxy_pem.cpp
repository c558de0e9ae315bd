// Feeds arbitrary bytes as the reverse proxy's PEM files: the certificate, the chain and the key,
// cut from the input at two offsets given by its first two bytes, read from memory files.
#include "tlsutils/tlsutils.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// A file in memory with the bytes, named through /proc/self/fd.
struct MemoryFile
{
    explicit MemoryFile(std::string_view bytes) : fd(memfd_create("pem", 0))
    {
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            abort();
    }
    ~MemoryFile() { ::close(fd); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
    int fd;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t first = rest.empty() ? 0 : data[0] * rest.size() / 256;
    const size_t second = first + (rest.size() - first) * data[1] / 256;
    const MemoryFile cert(rest.substr(0, first));
    const MemoryFile chain(rest.substr(first, second - first));
    const MemoryFile key(rest.substr(second));
    const Gantry::tlsutils::LoadResult r = Gantry::tlsutils::LoadX509KeyPair(cert.path(), chain.path(), key.path());
    if (r.certificate.has_value() == !r.error.empty())
        abort();
    if (r.certificate && (!r.certificate->leaf || !r.certificate->key))
        abort();
    if (r.certificate)
        Gantry::tlsutils::CreateTLSConfig(*r.certificate);
    return 0;
}
