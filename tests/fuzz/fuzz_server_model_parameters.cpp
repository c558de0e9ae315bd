// Feeds arbitrary bytes to the server-level REST models' decoders, as the front end hands them over: the
// text up to the first zero byte is the request body, the rest the URL query. The audit log's filters
// refuse only with std::invalid_argument and their next-page link never holds a line break; a
// configuration change refuses only with std::invalid_argument; a client-state document name (the
// body) decodes or is refused without any other failure; a workspace's requested view rectangle gives a
// finite, positive view or none, and refuses only with std::invalid_argument.
//
// BREVIA_FUZZ_WRITE_SEEDS=<dir> fuzz_server_model_parameters -runs=0 writes the seed corpus into <dir>.

#include "FuzzSeeds.h"
#include "QtJsonLeak.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/rest/RestapiError.h"
#include "Calloway/models/AuditLogModel.h"
#include "Calloway/models/ClientListModel.h"
#include "Calloway/models/ClientStateModel.h"
#include "Calloway/models/ClientStateModelJson.h"
#include "Calloway/models/ServerConfigModel.h"

#include "client/DocumentInfo.h"
#include "config/Settings.h"
#include "quillon/documents/Workspace.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void writeSeeds(const QString& dir)
{
    FuzzSeeds::writeFiles(
        dir, {
                 {QStringLiteral("audit"),
                  QByteArray("\0author_id=5&target_type=canvas&target_id=a%2Cb%0D%0A&per_page=10&cursor=99", 75)},
                 {QStringLiteral("audit-times"),
                  QByteArray("\0created_after=2026-01-01T00:00:00.000Z&created_before=2026-02-01T00:00:00.000Z", 79)},
                 {QStringLiteral("config"),
                  QByteArray(R"({"server_name":"x","authentication":{"password":{"min_length":"8"},)"
                             R"("domain_allow_list":["a.org"]},"email":{"smtp_security":"TLS","smtp_port":25},)"
                             R"("canvas":{"default_pen_color_presets":["#ff0000ff"]}})")},
                 {QStringLiteral("client-name"), QByteArray("c1:2.5:b7:rw:Lobby:42")},
                 {QStringLiteral("client-view"),
                  QByteArray(R"({"action":"set_workspace","view_rectangle":{"x":10,"y":20,"width":2000,"height":-1}})")},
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

    QVariantMap parameters;
    try {
        parameters = Calloway::Calloway::requestParameters(body, query);
    } catch (const Calloway::RestapiError& e) {
        require(e.code() == GCI_BAD_REQUEST);
        return 0;
    }
    try {
        const auto parsed = Calloway::AuditLogModel::parseQuery(parameters);
        Korrin::AuditLog::Pagination next;
        next.perPage = parsed.pagination.perPage.value_or(1000);
        next.cursor = parsed.pagination.cursor.value_or(1);
        const QString link = Calloway::AuditLogModel::nextPageLink(QStringLiteral("https://brevia.example.org"),
                                                                   parameters, next);
        require(!link.contains(QLatin1Char('\r')) && !link.contains(QLatin1Char('\n')));
        require(!link.contains(QLatin1Char(' ')) && !link.contains(QLatin1Char('>')));
    } catch (const std::invalid_argument&) {
    }
    try {
        Korrin::Settings settings;
        Calloway::ServerConfigModel::validateChange(parameters, settings);
        const QJsonObject form = Calloway::ServerConfigModel::adminForm(settings);
        require(!form.contains(QStringLiteral("smtp_password")));
    } catch (const std::invalid_argument&) {
    }
    Korrin::DocumentInfo info;
    info.setDocumentName(body);
    Calloway::ClientInfo record;
    if (Calloway::ClientListModel::docInfoToClientInfo(info, record))
        require(body.startsWith(record.clientId));
    Quillon::Workspace workspace;
    workspace.size = Zephrin::SizeT<float>{1920.0f, 1080.0f};
    workspace.canvasSize = Zephrin::SizeT<float>{4000.0f, 3000.0f};
    Calloway::ClientStateModel::parseAction(parameters);
    try {
        if (const auto view = Calloway::ClientStateJson::viewPlacement(workspace, parameters))
            require(std::isfinite(view->scale) && view->scale > 0 && std::isfinite(view->x) && std::isfinite(view->y));
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
