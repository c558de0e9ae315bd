/*
 * Keeps a 32-bit flag word merged from the storage layers, each of which holds a value and a mask
 * of the bits it defines. A write changes one layer and then runs updateCache, which rebuilds the
 * merged word and notifies the touched aliases and the attribute only if a bit changed. Texts and
 * style values become bits through the name table, and one unknown word refuses the whole input
 * before a layer is written.
 */
#include "ostrel/AttributeFlags.h"

#include "ostrel/ArchiveElement.h"
#include "ostrel/FlagAlias.h"
#include "ostrel/StyleValue.h"

#include "ferrow/ArrayMap.h"
#include "ferrow/BinaryData.h"
#include "ferrow/Trace.h"

#include <QRegularExpression>

#include <algorithm>
#include <bit>

namespace Ostrel {

namespace {

bool isStorageLayer(Attribute::Layer layer)
{
    return layer >= Attribute::DEFAULT && layer <= Attribute::HIGH_PRIORITY;
}

const FlagNames& emptyNames()
{
    // Takes the place of a null table, so that the other methods can use m_names without a check.
    static const FlagNames names{};
    return names;
}

StyleValue numberValue(float number)
{
    return StyleValue(StyleValue::Component::number(number));
}

} // namespace

AttributeFlags::AttributeFlags(Node* host, QByteArray name, const FlagNames* names, AliasFactory makeAlias)
    : Attribute(host, std::move(name))
    , m_names(names ? names : &emptyNames())
{
    // The aliases keep the table's order, because handleShorthand uses one index for both lists.
    m_aliases.reserve(m_names->aliases().size());
    for (const FlagNames::Alias& alias : m_names->aliases())
        m_aliases.push_back(makeAlias(this, alias));
}

AttributeFlags::~AttributeFlags()
{
    // Listeners learn of the deletion while the aliases still exist.
    emitDelete();
    m_aliases.clear();
}

uint32_t AttributeFlags::layerValue(Layer layer) const
{
    return isStorageLayer(layer) ? m_layerValues[layer] : m_value;
}

uint32_t AttributeFlags::layerMask(Layer layer) const
{
    return isStorageLayer(layer) ? m_layerMasks[layer] : 0xffffffffu;
}

void AttributeFlags::setValue(uint32_t flags, Layer layer)
{
    if (!isStorageLayer(layer)) {
        Ferrow::Trace::warning("AttributeFlag::setValue # CURRENT_LAYER / CURRENT_VALUE not supported");
        return;
    }
    // A whole-word write defines all 32 bits, so its zeros hide lower layers too.
    m_layerMasks[layer] = 0xffffffffu;
    m_layerValues[layer] = flags;
    updateCache();
}

// The layer must be a storage layer, as it indexes the arrays directly. A bit in both setBits and
// clearBits ends up cleared.
void AttributeFlags::changeLayer(Layer layer, uint32_t maskBits, uint32_t setBits, uint32_t clearBits)
{
    m_layerMasks[layer] |= maskBits;
    m_layerValues[layer] = (m_layerValues[layer] | setBits) & ~clearBits;
    updateCache();
}

void AttributeFlags::updateCache()
{
    uint32_t value = 0;
    uint32_t covered = 0;
    // Each bit comes from the highest layer whose mask covers it. With only EXPLICIT (mask 1,
    // value 0) over a fully defined DEFAULT of 3, the result is 2.
    for (int layer = HIGH_PRIORITY; layer >= DEFAULT; --layer) {
        value |= m_layerValues[layer] & m_layerMasks[layer] & ~covered;
        covered |= m_layerMasks[layer];
    }
    const uint32_t changed = value ^ m_value;
    if (!changed)
        return;
    // Stored before the notifications, so that listeners already read the new merged value.
    m_value = value;
    for (const auto& alias : m_aliases) {
        if (alias->flags() & changed)
            alias->emitChange();
    }
    emitChange();
}

bool AttributeFlags::masksOf(const QList<QByteArray>& words, uint32_t& flags) const
{
    // Collected apart, so that flags stays untouched when a word is unknown; an empty list
    // succeeds with 0.
    uint32_t result = 0;
    for (const QByteArray& word : words) {
        const FlagNames::FlagData* data = m_names->find(word.toLower());
        if (!data)
            return false;
        result |= static_cast<uint32_t>(data->flags);
    }
    flags = result;
    return true;
}

bool AttributeFlags::deserialize(const ArchiveElement& element)
{
    const QString text = element.get();
    bool isNumber = false;
    // Parsed as 64 bits and cut to 32, so that -1 and 4294967295 both set all the bits.
    const qlonglong number = text.toLongLong(&isNumber, 10);
    if (isNumber) {
        setValue(static_cast<uint32_t>(number), EXPLICIT);
        return true;
    }
    QList<QByteArray> words;
    for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        words.append(word.toLatin1());
    uint32_t flags = 0;
    if (!masksOf(words, flags))
        return false;
    setValue(flags, EXPLICIT);
    return true;
}

void AttributeFlags::eventProcess(const QByteArray&, Ferrow::BinaryData& data)
{
    bool ok = false;
    const int32_t value = data.readInt32(&ok);
    if (ok)
        setValue(static_cast<uint32_t>(value), EXPLICIT);
}

int AttributeFlags::asInt(bool* ok, Layer layer) const
{
    if (ok)
        *ok = true;
    if (isStorageLayer(layer))
        return static_cast<int>(m_layerValues[layer] & m_layerMasks[layer]);
    return static_cast<int>(m_value);
}

QString AttributeFlags::asString(bool* ok, Layer layer) const
{
    return namesOf(*m_names, static_cast<uint32_t>(asInt(ok, layer)));
}

// Picks names greedily, those with the most bits first, and skips a name that needs a bit already
// written. With A=1, B=2, C=4 and AB=3, the value 7 gives "AB C". Bits that no chosen name covers
// are missing from the text.
QString AttributeFlags::namesOf(const FlagNames& names, uint32_t value)
{
    std::vector<const FlagNames::Pair*> candidates;
    for (const FlagNames::Pair& pair : names.names()) {
        if ((pair.second.flags & ~uint64_t(value)) == 0)
            candidates.push_back(&pair);
    }
    // Names are already in name order; a stable sort keeps it among equal bit counts.
    std::stable_sort(candidates.begin(), candidates.end(), [](const FlagNames::Pair* a, const FlagNames::Pair* b) {
        return std::popcount(a->second.flags) > std::popcount(b->second.flags);
    });
    QByteArrayList written;
    uint32_t remaining = value;
    for (const FlagNames::Pair* candidate : candidates) {
        const auto mask = static_cast<uint32_t>(candidate->second.flags);
        // A name without bits fits any value and sorts last, so it is written only when no other
        // name was.
        if (mask == 0) {
            if (!written.isEmpty())
                continue;
        } else if ((mask & ~remaining) != 0) {
            continue;
        }
        written.append(candidate->first);
        remaining &= ~mask;
        if (remaining == 0)
            break;
    }
    return QString::fromLatin1(written.join(' '));
}

bool AttributeFlags::set(int value, Layer layer, ValueUnit)
{
    Ferrow::Trace::warning("AttributeFlagsT::set # using deprecated functionality, do not set flags with numbers");
    setValue(static_cast<uint32_t>(value), layer);
    return true;
}

bool AttributeFlags::set(const StyleValue& value, Layer layer)
{
    // A style value without components carries no keyword to read.
    if (value.isEmpty() || !value[0].canConvert(StyleValue::TYPE_KEYWORD))
        return false;
    QList<QByteArray> words;
    for (const StyleValue::Component& component : value.components())
        words.append(component.asKeyword().toLatin1());
    uint32_t flags = 0;
    if (!masksOf(words, flags))
        return false;
    setValue(flags, layer);
    return true;
}

QByteArray AttributeFlags::type() const
{
    return QByteArrayLiteral("flags");
}

void AttributeFlags::clearValue(Layer layer)
{
    if (!isStorageLayer(layer)) {
        Ferrow::Trace::warning("AttributeFlag::clearValue # CURRENT_LAYER / CURRENT_VALUE not supported");
        return;
    }
    // Only the mask goes; the old bits stay stored, and layerValue still answers them.
    m_layerMasks[layer] = 0;
    updateCache();
}

bool AttributeFlags::isValueDefinedOnLayer(Layer layer) const
{
    return !isStorageLayer(layer) || m_layerMasks[layer] != 0;
}

void AttributeFlags::setAsDefaults()
{
    const uint32_t explicitMask = m_layerMasks[EXPLICIT];
    if (explicitMask == 0)
        return;
    // Explicitly defined bits win and the others keep their default: EXPLICIT mask 3, value 1 over
    // a fully defined DEFAULT of 6 gives 1 | 4 = 5.
    const uint32_t defaults = (m_layerValues[EXPLICIT] & explicitMask)
                              | (m_layerValues[DEFAULT] & m_layerMasks[DEFAULT] & ~explicitMask);
    // Cleared before setValue, so that its single updateCache sees both layers in their final
    // state.
    m_layerMasks[EXPLICIT] = 0;
    setValue(defaults, DEFAULT);
}

// Fills the map for the caller and sets no attribute itself; after false the map may already hold
// some entries.
bool AttributeFlags::handleShorthand(const StyleValue& value, Ferrow::ArrayMap<Attribute*, StyleValue>& expanded)
{
    // Every plain alias starts cleared; the words then switch theirs on.
    for (const FlagNames::Pair& pair : m_names->names()) {
        const int32_t index = pair.second.valueAliasIndex;
        if (index >= 0 && m_names->aliases()[static_cast<size_t>(index)].components.empty())
            expanded[m_aliases[static_cast<size_t>(index)].get()] = numberValue(0);
    }
    for (const StyleValue::Component& component : value.components()) {
        const FlagNames::FlagData* data = m_names->find(component.asKeyword().toLower().toLatin1());
        if (!data)
            return false;
        // A name without bits adds nothing, so alone it leaves the plain aliases at 0.
        if (data->flags == 0)
            continue;
        if (data->valueAliasIndex < 0)
            return false;
        const auto index = static_cast<size_t>(data->valueAliasIndex);
        const std::vector<uint32_t>& components = m_names->aliases()[index].components;
        if (components.empty()) {
            expanded[m_aliases[index].get()] = numberValue(1);
            continue;
        }
        // A composite alias is written through its parts, which are indexes into m_aliases.
        for (uint32_t part : components)
            expanded[m_aliases[part].get()] = numberValue(1);
    }
    return true;
}

} // namespace Ostrel
