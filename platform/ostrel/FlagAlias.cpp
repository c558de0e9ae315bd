#include "ostrel/FlagAlias.h"

#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/AttributeFlags.h"
#include "ostrel/Serializer.h"
#include "ostrel/StyleValue.h"

#include "ferrow/ArrayMap.h"
#include "ferrow/Trace.h"

namespace Ostrel {

namespace {

bool isStorageLayer(Attribute::Layer layer)
{
    return layer >= Attribute::DEFAULT && layer <= Attribute::HIGH_PRIORITY;
}

} // namespace

FlagAlias::FlagAlias(AttributeFlags* master, const FlagNames::Alias& alias)
    : Attribute(master->host(), alias.name)
    , m_master(master)
    , m_flags(static_cast<uint32_t>(alias.flags))
    , m_alias(&alias)
{
}

FlagAlias::~FlagAlias() = default;

void FlagAlias::setOnLayer(bool on, Layer layer)
{
    m_master->changeLayer(layer, m_flags, on ? m_flags : 0, on ? 0 : m_flags);
}

int FlagAlias::asInt(bool* ok, Layer layer) const
{
    if (ok)
        *ok = true;
    const uint32_t bits = m_master->layerValue(layer) & m_master->layerMask(layer);
    return (bits & m_flags) == m_flags ? 1 : 0;
}

QString FlagAlias::asString(bool* ok, Layer layer) const
{
    return asInt(ok, layer) ? QStringLiteral("true") : QStringLiteral("false");
}

bool FlagAlias::isValueDefinedOnLayer(Layer layer) const
{
    return !isStorageLayer(layer) || (m_master->layerMask(layer) & m_flags) == m_flags;
}

bool FlagAlias::set(int value, Layer layer, ValueUnit)
{
    if (!isStorageLayer(layer)) {
        Ferrow::Trace::warning("AttributeFlag::setFlags # CURRENT_LAYER / CURRENT_VALUE not supported");
        return true;
    }
    setOnLayer(value != 0, layer);
    return true;
}

bool FlagAlias::set(const StyleValue& value, Layer layer)
{
    if (value.size() != 1 || value.unit(0) != UNIT_NONE)
        return false;
    const QString word = value.asKeyword(0).toLower();
    bool on = false;
    if (word == QLatin1String("true") || word == QLatin1String("on") || word == QLatin1String("yes"))
        on = true;
    else if (word != QLatin1String("false") && word != QLatin1String("off") && word != QLatin1String("no"))
        return false;
    return set(on ? 1 : 0, layer);
}

QByteArray FlagAlias::type() const
{
    return QByteArrayLiteral("flag");
}

void FlagAlias::clearValue(Layer layer)
{
    if (!isStorageLayer(layer)) {
        Ferrow::Trace::warning("AttributeFlag::clearFlags # CURRENT_LAYER / CURRENT_VALUE not supported");
        return;
    }
    m_master->m_layerMasks[layer] &= ~m_flags;
    m_master->updateCache();
}

bool FlagAlias::deserialize(const ArchiveElement& element)
{
    const QString text = element.get().trimmed();
    if (text.isEmpty())
        return true;
    if (text == QLatin1String("true") || text == QLatin1String("on") || text == QLatin1String("yes")) {
        setOnLayer(true, EXPLICIT);
        return true;
    }
    if (text == QLatin1String("false") || text == QLatin1String("off") || text == QLatin1String("no")) {
        setOnLayer(false, EXPLICIT);
        return true;
    }
    return false;
}

ArchiveElement FlagAlias::serialize(Archive& archive) const
{
    for (int layer = HIGH_PRIORITY; layer >= DEFAULT; --layer) {
        const auto chosen = static_cast<Layer>(layer);
        if (!archive.wantsLayer(layer) || !isValueDefinedOnLayer(chosen))
            continue;
        ArchiveElement element = archive.createElement(Serializer::tagName(typeid(bool)));
        const uint32_t bits = m_master->layerValue(chosen) & m_master->layerMask(chosen) & m_flags;
        if (bits == m_flags)
            element.set(QStringLiteral("true"));
        else if (bits == 0)
            element.set(QStringLiteral("false"));
        else
            element.set(QString(""));
        if (!name().isEmpty())
            element.setName(QString::fromUtf8(name().constData()));
        element.add(QStringLiteral("type"), QString::fromLatin1(type()));
        return element;
    }
    return ArchiveElement();
}

bool FlagAlias::handleShorthand(const StyleValue& value, Ferrow::ArrayMap<Attribute*, StyleValue>& expanded)
{
    const std::vector<uint32_t>& components = m_alias->components;
    if (components.empty())
        return false;
    for (uint32_t part : components)
        expanded[m_master->aliases()[part].get()] = value;
    return true;
}

} // namespace Ostrel
