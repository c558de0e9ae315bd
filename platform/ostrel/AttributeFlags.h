#pragma once

#include "ostrel/Attribute.h"
#include "ostrel/FlagNames.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Ostrel {

class FlagAlias;

// A set of bits written and read as the names of a FlagNames table. Each storage layer defines only
// the bits of its mask; a bit's value comes from the highest layer defining it. One boolean alias
// attribute per table alias is created on the same host and lives exactly as long as this attribute.
// The typed form over a flag enumeration is AttributeFlagsT<E>.
class AttributeFlags : public Attribute {
public:
    ~AttributeFlags() override;

    bool deserialize(const ArchiveElement& element) override;
    void eventProcess(const QByteArray& id, Ferrow::BinaryData& data) override;
    int asInt(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override;
    QString asString(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override;
    bool set(int value, Layer layer = EXPLICIT, ValueUnit unit = UNIT_NONE) override;
    bool set(const StyleValue& value, Layer layer = EXPLICIT) override;
    using Attribute::set;
    QByteArray type() const override;
    void clearValue(Layer layer) override;
    bool handleShorthand(const StyleValue& value, Ferrow::ArrayMap<Attribute*, StyleValue>& expanded) override;
    bool isValueDefinedOnLayer(Layer layer) const override;
    void setAsDefaults() override;

    // Defines every bit on a storage layer; current-layer selectors are refused with a warning.
    virtual void setValue(uint32_t flags, Layer layer);

    uint32_t value() const { return m_value; }
    uint32_t layerValue(Layer layer) const;
    uint32_t layerMask(Layer layer) const;
    const FlagNames& names() const { return *m_names; }
    const std::vector<std::unique_ptr<FlagAlias>>& aliases() const { return m_aliases; }

    // The names chosen for a value: widest masks first, then name order; uncovered bits are left out.
    static QString namesOf(const FlagNames& names, uint32_t value);

protected:
    using AliasFactory = std::unique_ptr<FlagAlias> (*)(AttributeFlags* master, const FlagNames::Alias& alias);

    // names may be null (no names, no aliases); the table must outlive the attribute.
    AttributeFlags(Node* host, QByteArray name, const FlagNames* names, AliasFactory makeAlias);

private:
    friend class FlagAlias;

    // Lookup of a space-separated word list; false on an unknown word.
    bool masksOf(const QList<QByteArray>& words, uint32_t& flags) const;
    void changeLayer(Layer layer, uint32_t maskBits, uint32_t setBits, uint32_t clearBits);
    void updateCache();

    uint32_t m_value = 0;
    std::array<uint32_t, 4> m_layerValues{};
    std::array<uint32_t, 4> m_layerMasks{0xffffffffu, 0, 0, 0};
    const FlagNames* m_names;
    std::vector<std::unique_ptr<FlagAlias>> m_aliases;
};

} // namespace Ostrel
