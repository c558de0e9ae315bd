// Feeds arbitrary bytes to the REST back end's parameter decoders, as the front end hands them over:
// the text up to the first zero byte is the request body, the rest the URL query. A decoded query
// holds only texts, never more entries than pieces, and a refusal is the bad-request status.
//
// BREVIA_FUZZ_WRITE_SEEDS=<dir> fuzz_rest_parameters -runs=0 writes the seed corpus into <dir>.

#include "FuzzSeeds.h"
#include "QtJsonLeak.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/rest/RestapiError.h"

#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void writeSeeds(const QString& dir)
{
    FuzzSeeds::writeFiles(dir, {
                                   {QStringLiteral("body"), QByteArray(R"({"a":1,"b":[true,null],"c":{"d":"e"}})")},
                                   {QStringLiteral("query"), QByteArray("\0subscribe=true&annotations=1&a=1&a=2", 37)},
                                   {QStringLiteral("both"), QByteArray("{\"a\":1}\0a=x&b&=c&&", 18)},
                                   {QStringLiteral("bad"), QByteArray("[1,2]\0a=b=c", 11)},
                               });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const int split = bytes.indexOf('\0');
    const QString body = QString::fromUtf8(split < 0 ? bytes : bytes.left(split));
    const QString query = split < 0 ? QString() : QString::fromUtf8(bytes.mid(split + 1));

    QVariantMap fromQuery;
    if (Calloway::Calloway::queryToVariantMap(query, fromQuery)) {
        require(fromQuery.size() <= query.count(QLatin1Char('&')) + 1);
        for (const QVariant& value : fromQuery)
            require(value.userType() == QMetaType::QString);
    }
    try {
        const QVariantMap joined = Calloway::Calloway::requestParameters(body, query);
        // Every query name is in the joined map with the query's text.
        for (auto it = fromQuery.cbegin(); it != fromQuery.cend(); ++it)
            require(joined.value(it.key()) == it.value());
    } catch (const Calloway::RestapiError& e) {
        require(e.code() == GCI_BAD_REQUEST);
    }
    return 0;
}
