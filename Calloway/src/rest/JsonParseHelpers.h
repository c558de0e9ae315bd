#pragma once

#include "Calloway/rest/ResourcePermissions.h"

#include "folders/Folder.h"
#include "quillon/values/PlaybackState.h"

#include "ferrow/ColorPMA.h"
#include "futures/SemiFuture.h"
#include "zephrin/SizeT.h"
#include "zephrin/Vector2T.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// Readers of the optional values of a REST request's parameter map. They never fail and never log:
// an absent key and a value of the wrong type both give the caller's default (or an empty optional).
// Values decoded from a query are always text, so the numeric, boolean, location and size readers
// give their defaults for them. Only the permission reader refuses bad input.
namespace Calloway {

// Int, UInt, LongLong, ULongLong and Double; Bool and String are not numeric.
bool isNumeric(QVariant::Type type);

float parseFloat(const QVariantMap& params, const QString& key, float defaultValue);
QString parseString(const QVariantMap& params, const QString& key, const QString& defaultValue);
std::optional<bool> parseBoolToOpt(const QVariantMap& params, const QString& key);
bool parseBool(const QVariantMap& params, const QString& key, bool defaultValue);
// A colour text ("#rrggbb", "#rrggbbaa", ...) as the premultiplied colour.
std::optional<Ferrow::ColorPMA> parseColorToOpt(const QVariantMap& params, const QString& key);
Ferrow::ColorPMA parseColor(const QVariantMap& params, const QString& key, const QByteArray& defaultColor);
// An object with numeric "x" and "y"; anything less gives the whole default.
Zephrin::Vector2T<float> parseLocation(const QVariantMap& params, const QString& key,
                                       const Zephrin::Vector2T<float>& defaultValue);
// An object with numeric "width" and "height"; anything less gives the whole default.
Zephrin::SizeT<float> parseSize(const QVariantMap& params, const QString& key, const Zephrin::SizeT<float>& defaultValue);
// "STOPPED", "PLAYING" or "PAUSED", exactly.
Quillon::PlaybackState parsePlaybackState(const QVariantMap& params, const QString& key,
                                          Quillon::PlaybackState defaultValue);
// "conflicts" read as text: "skip", "cancel", "replace" or "unique"; anything else is skip.
Brevia::Folder::ConflictResolutionStrategy parseStrategy(const QVariantMap& params);

// The permission change of a request body ("editors_can_share", "link_permission", "groups",
// "users"). Throws std::invalid_argument on the first violation, from the call itself; the future it
// returns is always complete with the record.
Futures::SemiFuture<ResourcePermissions> parseResoursePermissions(const QVariantMap& params);

} // namespace Calloway
