// Drives the REST back end's request readers with arbitrary request bodies: every optional-value
// reader on every member of the body and on the names the models read, and the permission reader.
// The readers never throw; the permission reader refuses only with std::invalid_argument, and what
// it accepts has no id both granted and removed, depth 0 everywhere and no removal level in a map.
//
// BREVIA_FUZZ_WRITE_SEEDS=<dir> fuzz_request_readers -runs=0 writes the seed corpus into <dir>.

#include "FuzzSeeds.h"
#include "QtJsonLeak.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/rest/JsonParseHelpers.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void readEverything(const QVariantMap& params, const QString& key)
{
    Calloway::parseFloat(params, key, 1.0f);
    Calloway::parseString(params, key, QString());
    require(Calloway::parseBoolToOpt(params, key).value_or(true) == Calloway::parseBool(params, key, true));
    const auto color = Calloway::parseColorToOpt(params, key);
    const Ferrow::ColorPMA withDefault = Calloway::parseColor(params, key, "#FFFFFF");
    require(!color || *color == withDefault);
    Calloway::parseLocation(params, key, {});
    Calloway::parseSize(params, key, {});
    const auto state = Calloway::parsePlaybackState(params, key, Quillon::PlaybackState::Stopped);
    require(int(state) >= 0 && int(state) <= 2);
}

void checkTag(const std::map<int, Korrin::AccessControlList::PermissionWithDepth>& levels, const std::set<int>& removed)
{
    for (const auto& [id, level] : levels) {
        require(level.depth == 0);
        require(level.permission != Korrin::Permission::Nobody);
        require(removed.count(id) == 0);
    }
}

void writeSeeds(const QString& dir)
{
    FuzzSeeds::writeFiles(
        dir,
        {
            {QStringLiteral("widget"),
             R"({"location": {"x": 10, "y": 5.5}, "size": {"width": 2, "height": 3}, "background_color": "#FF000080",
                 "pinned": true, "title": "Plan", "playback_state": "PLAYING", "conflicts": "unique"})"},
            {QStringLiteral("permissions"),
             R"({"editors_can_share": false, "link_permission": "view",
                 "groups": [{"id": 1, "permission": "edit"}, {"id": 2, "permission": "removed"}],
                 "users": [{"id": "7", "permission": "owner"}]})"},
            {QStringLiteral("conflict"), R"({"users": [{"id": 5, "permission": "edit"}, {"id": 5, "permission": "removed"}]})"},
            {QStringLiteral("wrong_types"), R"({"location": {"x": "1", "y": 2}, "groups": [3], "conflicts": 2})"},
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
    QVariantMap params;
    if (!Calloway::Calloway::jsonToVariantMap(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)), params))
        return 0;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        readEverything(params, it.key());
    for (const char* key : {"location", "size", "background_color", "pinned", "title", "playback_state"})
        readEverything(params, QString::fromLatin1(key));
    Calloway::parseStrategy(params);
    try {
        const Calloway::ResourcePermissions permissions = Calloway::parseResoursePermissions(params).get();
        checkTag(permissions.users, permissions.removedUsers);
        checkTag(permissions.groups, permissions.removedGroups);
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
