#pragma once

#include "ferrow/ArrayMap.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/Attribute.h"
#include "ostrel/AttributeT.h"
#include "ostrel/NumericConversion.h"
#include "ostrel/StyleValue.h"
#include "zephrin/SizeT.h"
#include "zephrin/Vector2T.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <array>
#include <type_traits>
#include <vector>

namespace Ostrel {

// The element type of a tuple's value type.
template <typename T>
struct TupleElementOf;
template <typename E>
struct TupleElementOf<Zephrin::Vector2T<E>>
{
    using type = E;
};
template <typename E>
struct TupleElementOf<Zephrin::SizeT<E>>
{
    using type = E;
};

// An attribute whose two elements are attributes of their own on the same host ("location" with
// "location-x" and "location-y"), so that the whole value and each element can be addressed by name.
// The value lives only in the components; every operation is forwarded to them and announced as one
// change of the tuple. Derived supplies the element access (priv_setWrapped, priv_unwrap) and type().
// The tuple itself is not serialisable: archives hold its components under their own names.
// Main thread only; batchActive and changePending are plain flags.
template <typename T, typename Derived>
class AttributeTuple : public Attribute
{
public:
    using ValueType = T;
    using Element = typename TupleElementOf<T>::type;
    using Component = AttributeT<Element>;
    static constexpr int kCount = 2;

    using ComponentNames = std::array<QByteArray, kCount>;

    AttributeTuple(Node* host, QByteArray name, const T& defaultValue)
        : AttributeTuple(host, name, defaultValue, sharedComponentNames(name))
    {
    }

    // The element classes' own setters: the whole value on the user layer, each element as a plain number.
    Derived& operator=(const T& value)
    {
        batch([&](Component& c, int i) { c.setValue(Derived::priv_unwrap(value, i), EXPLICIT); });
        return static_cast<Derived&>(*this);
    }

    // The current values of the two components.
    T value() const
    {
        T result{};
        for (int i = 0; i < kCount; ++i)
            Derived::priv_setWrapped(result, i, m_components[i].value(CURRENT_VALUE));
        return result;
    }

    Component& component(int index) { return m_components[index]; }
    const Component& component(int index) const { return m_components[index]; }

    bool set(float v, Layer layer = EXPLICIT, ValueUnit unit = UNIT_NONE) override
    {
        batch([&](Component& c, int) { c.set(v, layer, unit); });
        return true;
    }
    bool set(int v, Layer layer = EXPLICIT, ValueUnit unit = UNIT_NONE) override
    {
        batch([&](Component& c, int) { c.set(v, layer, unit); });
        return true;
    }
    using Attribute::set;
    bool set(const Zephrin::Vector2T<float>& v, Layer layer = EXPLICIT, const QList<ValueUnit>& units = {}) override
    {
        return setFromVector({v.x, v.y}, 2, layer, units);
    }
    bool set(const Zephrin::Vector3T<float>& v, Layer layer = EXPLICIT, const QList<ValueUnit>& units = {}) override
    {
        return setFromVector({v.x, v.y, v.z}, 3, layer, units);
    }
    bool set(const Zephrin::Vector4T<float>& v, Layer layer = EXPLICIT, const QList<ValueUnit>& units = {}) override
    {
        return setFromVector({v.x, v.y, v.z, v.w}, 4, layer, units);
    }
    // Component i takes the style value made of part i mod n; both are tried, true only if both accept.
    bool set(const StyleValue& v, Layer layer = EXPLICIT) override
    {
        if (v.isEmpty())
            return false;
        bool accepted = true;
        batch([&](Component& c, int i) { accepted = c.set(StyleValue(v[priv_t2r(i, v.size())]), layer) && accepted; });
        return accepted;
    }
    bool handleShorthand(const StyleValue& v, Ferrow::ArrayMap<Attribute*, StyleValue>& expanded) override
    {
        if (v.isEmpty() || v.size() > kCount)
            return false;
        for (int i = 0; i < kCount; ++i)
            expanded[&m_components[i]] = StyleValue(v[priv_t2r(i, v.size())]);
        return true;
    }

    void clearValue(Layer layer) override
    {
        batch([&](Component& c, int) { c.clearValue(layer); });
    }
    void setAsDefaults() override
    {
        batch([](Component& c, int) { c.setAsDefaults(); });
    }
    void setTransitionParameters(const TransitionParameters& parameters) override
    {
        for (Component& component : m_components)
            component.setTransitionParameters(parameters);
    }
    bool isChanged() const override { return m_components[0].isChanged() || m_components[1].isChanged(); }
    bool isValueDefinedOnLayer(Layer layer) const override
    {
        if (layer > 4)
            return true;
        return m_components[0].isValueDefinedOnLayer(layer) || m_components[1].isValueDefinedOnLayer(layer);
    }

    // The components' texts for the layer, joined by one space ("10 20", "1e+06 0.5").
    QString asString(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override
    {
        if (ok)
            *ok = true;
        return m_components[0].asString(nullptr, layer) + QLatin1Char(' ') + m_components[1].asString(nullptr, layer);
    }

    // Exactly two numbers separated by white space, set on the user layer; anything else is refused and
    // changes nothing. Integer elements are truncated towards zero.
    bool deserialize(const ArchiveElement& element) override
    {
        const QStringList parts = element.get().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (parts.size() != kCount)
            return false;
        Element elements[kCount];
        for (int i = 0; i < kCount; ++i) {
            bool ok = false;
            const float v = parts[i].toFloat(&ok);
            if (!ok)
                return false;
            if constexpr (std::is_floating_point_v<Element>)
                elements[i] = v;
            else
                elements[i] = NumericConversion::truncateToInt32(v);
        }
        batch([&](Component& c, int i) { c.setValue(elements[i], EXPLICIT); });
        return true;
    }

    // The element of a source with count elements that component index takes.
    static int priv_t2r(int index, int count) { return index % count; }
    // The component's name: the tuple's name and "-x", "-y", "-z" or "-w".
    static QByteArray priv_elementName(int index, const QByteArray& name)
    {
        static constexpr const char* suffixes[4] = {"-x", "-y", "-z", "-w"};
        return name + suffixes[index];
    }

protected:
    // Components under the given names instead of the tuple's name with a suffix.
    AttributeTuple(Node* host, QByteArray name, const T& defaultValue, const ComponentNames& componentNames)
        : Attribute(host, std::move(name)),
          m_components{Component(host, componentNames[0], Derived::priv_unwrap(defaultValue, 0)),
                       Component(host, componentNames[1], Derived::priv_unwrap(defaultValue, 1))}
    {
        for (Component& component : m_components) {
            component.addListener([this](Attribute*, int) { componentChanged(); }, ROLE_CHANGE);
            component.setOwnerShorthand(this);
        }
        setSerializable(false);
    }

    // Applies f to component 0, then 1, and announces one change of the tuple when either changed.
    template <typename F>
    void batch(F&& f)
    {
        m_batchActive = true;
        for (int i = 0; i < kCount; ++i)
            f(m_components[i], i);
        m_batchActive = false;
        if (m_changePending) {
            m_changePending = false;
            emitChange();
        }
    }

private:
    // The components' names for a tuple name, made once per thread for the few names that element classes
    // use, so that each element shares them instead of keeping copies of its own.
    static ComponentNames sharedComponentNames(const QByteArray& name)
    {
        struct Entry
        {
            QByteArray name;
            ComponentNames components;
        };
        constexpr size_t kSharedNames = 32;
        thread_local std::vector<Entry> shared;
        for (const Entry& entry : shared) {
            if (entry.name == name)
                return entry.components;
        }
        ComponentNames made{priv_elementName(0, name), priv_elementName(1, name)};
        if (shared.size() < kSharedNames)
            shared.push_back(Entry{name, made});
        return made;
    }

    // A change made directly on a component is one change of the tuple; inside a batch it waits.
    void componentChanged()
    {
        if (m_batchActive)
            m_changePending = true;
        else
            emitChange();
    }

    bool setFromVector(std::initializer_list<float> elements, int count, Layer layer, const QList<ValueUnit>& units)
    {
        const float* v = elements.begin();
        batch([&](Component& c, int i) {
            const ValueUnit unit = units.isEmpty() ? UNIT_NONE : units[priv_t2r(i, int(units.size()))];
            const float element = v[priv_t2r(i, count)];
            if constexpr (std::is_floating_point_v<Element>)
                c.set(element, layer, unit);
            else
                c.set(int(NumericConversion::truncateToInt32(element)), layer, unit);
        });
        return true;
    }

    // In place, constructed in order, so that they follow the tuple in the host's attribute list.
    Component m_components[kCount];
    bool m_batchActive = false;
    bool m_changePending = false;
};

} // namespace Ostrel
