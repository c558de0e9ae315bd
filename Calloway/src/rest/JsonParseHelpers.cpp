#include "Calloway/rest/JsonParseHelpers.h"

#include "ferrow/Color.h"
#include "futures/Future.h"

#include <QVariantList>

#include <stdexcept>
#include <utility>

namespace Calloway {

namespace {

using Level = Korrin::AccessControlList::PermissionWithDepth;
using LevelMap = std::map<int, Level>;
using TagEntries = std::pair<LevelMap, std::set<int>>;

[[noreturn]] void refuse(const QString& message)
{
    throw std::invalid_argument(message.toUtf8().toStdString());
}

Ferrow::ColorPMA premultipliedColor(const QByteArray& text)
{
    Ferrow::Color color; // opaque black unless the text is a colour
    color.set(text);
    return Ferrow::ColorPMA::fromStraight(color);
}

// The two numeric members of the object under key, or nothing when it is no object or either
// member is missing or not a number.
std::optional<std::pair<float, float>> numberPair(const QVariantMap& params, const QString& key, const char* first,
                                                  const char* second)
{
    const auto it = params.constFind(key);
    if (it == params.constEnd() || it->type() != QVariant::Map)
        return std::nullopt;
    const QVariantMap object = it->toMap();
    const auto a = object.constFind(QLatin1String(first));
    const auto b = object.constFind(QLatin1String(second));
    if (a == object.constEnd() || b == object.constEnd() || !isNumeric(a->type()) || !isNumeric(b->type()))
        return std::nullopt;
    return std::make_pair(a->toFloat(), b->toFloat());
}

// The level named by a request text, as a completed future holding the level or the refusal.
Futures::SemiFuture<Korrin::Permission> parsePermission(const QString& text, const QString& field)
{
    static const std::pair<const char*, Korrin::Permission> names[] = {
        {"none", Korrin::Permission::None},   {"view", Korrin::Permission::View},
        {"edit", Korrin::Permission::Edit},   {"owner", Korrin::Permission::Owner},
        {"removed", Korrin::Permission::Nobody},
    };
    for (const auto& [name, level] : names)
        if (text == QLatin1String(name))
            return Futures::makeSemiFuture(level);
    return Futures::makeSemiFuture<Korrin::Permission>(
        std::invalid_argument(QStringLiteral("Invalid value %1 for %2").arg(text, field).toUtf8().toStdString()));
}

// One tag ("groups" or "users"): an array of {"id", "permission"} objects, as granted levels and
// removed ids.
Futures::SemiFuture<TagEntries> parseResoursePermissionsTag(const QVariantMap& params, const QString& tag)
{
    TagEntries entries;
    const auto found = params.constFind(tag);
    if (found == params.constEnd())
        return Futures::makeSemiFuture(std::move(entries));
    try {
        if (found->type() != QVariant::List)
            refuse(QStringLiteral("%1 type is not an array").arg(tag));
        for (const QVariant& element : found->toList()) {
            if (element.type() != QVariant::Map)
                refuse(QStringLiteral("%1 array element is not an object").arg(tag));
            const QVariantMap entry = element.toMap();
            const auto id = entry.constFind(QStringLiteral("id"));
            if (id == entry.constEnd())
                refuse(QStringLiteral("%1 is mandatory").arg(QStringLiteral("id")));
            bool ok = false;
            const int principal = id->toInt(&ok);
            if (!ok)
                refuse(QStringLiteral("%1 is not integer").arg(QStringLiteral("id")));
            const auto permission = entry.constFind(QStringLiteral("permission"));
            if (permission == entry.constEnd())
                refuse(QStringLiteral("%1 is mandatory").arg(QStringLiteral("permission")));
            if (permission->type() != QVariant::String)
                refuse(QStringLiteral("%1 type is not string").arg(QStringLiteral("permission")));
            const Korrin::Permission level =
                parsePermission(permission->toString(), QStringLiteral("permission")).get();
            if (level == Korrin::Permission::Nobody)
                entries.second.insert(principal);
            else
                entries.first[principal] = Level(level, 0);
        }
        for (const auto& [principal, level] : entries.first)
            if (entries.second.count(principal))
                refuse(QStringLiteral("%1 tag contains conflicting permissions for the principal with id %2")
                           .arg(tag, QString::number(principal)));
    } catch (const std::invalid_argument& error) {
        return Futures::makeSemiFuture<TagEntries>(error);
    }
    return Futures::makeSemiFuture(std::move(entries));
}

} // namespace

bool isNumeric(QVariant::Type type)
{
    switch (type) {
    case QVariant::Int:
    case QVariant::UInt:
    case QVariant::LongLong:
    case QVariant::ULongLong:
    case QVariant::Double: return true;
    default: return false;
    }
}

float parseFloat(const QVariantMap& params, const QString& key, float defaultValue)
{
    const auto it = params.constFind(key);
    if (it == params.constEnd() || !isNumeric(it->type()))
        return defaultValue;
    return it->toFloat();
}

QString parseString(const QVariantMap& params, const QString& key, const QString& defaultValue)
{
    const auto it = params.constFind(key);
    if (it == params.constEnd() || it->type() != QVariant::String)
        return defaultValue;
    return it->toString();
}

std::optional<bool> parseBoolToOpt(const QVariantMap& params, const QString& key)
{
    const auto it = params.constFind(key);
    if (it == params.constEnd() || it->type() != QVariant::Bool)
        return std::nullopt;
    return it->toBool();
}

bool parseBool(const QVariantMap& params, const QString& key, bool defaultValue)
{
    return parseBoolToOpt(params, key).value_or(defaultValue);
}

std::optional<Ferrow::ColorPMA> parseColorToOpt(const QVariantMap& params, const QString& key)
{
    const auto it = params.constFind(key);
    if (it == params.constEnd() || it->type() != QVariant::String)
        return std::nullopt;
    return premultipliedColor(it->toString().toUtf8());
}

Ferrow::ColorPMA parseColor(const QVariantMap& params, const QString& key, const QByteArray& defaultColor)
{
    if (const auto color = parseColorToOpt(params, key))
        return *color;
    return premultipliedColor(defaultColor);
}

Zephrin::Vector2T<float> parseLocation(const QVariantMap& params, const QString& key,
                                       const Zephrin::Vector2T<float>& defaultValue)
{
    const auto xy = numberPair(params, key, "x", "y");
    return xy ? Zephrin::Vector2T<float>(xy->first, xy->second) : defaultValue;
}

Zephrin::SizeT<float> parseSize(const QVariantMap& params, const QString& key, const Zephrin::SizeT<float>& defaultValue)
{
    const auto size = numberPair(params, key, "width", "height");
    return size ? Zephrin::SizeT<float>(size->first, size->second) : defaultValue;
}

Quillon::PlaybackState parsePlaybackState(const QVariantMap& params, const QString& key,
                                          Quillon::PlaybackState defaultValue)
{
    const auto it = params.constFind(key);
    if (it == params.constEnd() || it->type() != QVariant::String)
        return defaultValue;
    const QString text = it->toString();
    if (text == QLatin1String("STOPPED"))
        return Quillon::PlaybackState::Stopped;
    if (text == QLatin1String("PLAYING"))
        return Quillon::PlaybackState::Playing;
    if (text == QLatin1String("PAUSED"))
        return Quillon::PlaybackState::Paused;
    return defaultValue;
}

Brevia::Folder::ConflictResolutionStrategy parseStrategy(const QVariantMap& params)
{
    const auto it = params.constFind(QStringLiteral("conflicts"));
    if (it == params.constEnd())
        return Brevia::Folder::Skip;
    const QString text = it->toString();
    if (text == QLatin1String("cancel"))
        return Brevia::Folder::Cancel;
    if (text == QLatin1String("replace"))
        return Brevia::Folder::Replace;
    if (text == QLatin1String("unique"))
        return Brevia::Folder::KeepBoth;
    return Brevia::Folder::Skip;
}

Futures::SemiFuture<ResourcePermissions> parseResoursePermissions(const QVariantMap& params)
{
    ResourcePermissions result;
    const auto share = params.constFind(QStringLiteral("editors_can_share"));
    if (share != params.constEnd())
        result.editorsCanShare = share->toBool();
    const auto link = params.constFind(QStringLiteral("link_permission"));
    if (link != params.constEnd())
        result.linkPermission = parsePermission(link->toString(), QStringLiteral("link_permission")).get();

    // Groups first, then users: the first refusal in that order is the one reported.
    ResourcePermissions parsed =
        parseResoursePermissionsTag(params, QStringLiteral("groups"))
            .deferValue([&params, result = std::move(result)](TagEntries groups) mutable {
                result.groups = std::move(groups.first);
                result.removedGroups = std::move(groups.second);
                return parseResoursePermissionsTag(params, QStringLiteral("users"))
                    .deferValue([result = std::move(result)](TagEntries users) mutable {
                        result.users = std::move(users.first);
                        result.removedUsers = std::move(users.second);
                        return std::move(result);
                    })
                    .get();
            })
            .get();
    return Futures::makeSemiFuture(std::move(parsed));
}

} // namespace Calloway
