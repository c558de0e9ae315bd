#pragma once

#include "ferrow/StringUtils.h"
#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/Attribute.h"
#include "ostrel/AttributeValueTraits.h"
#include "ostrel/Serializer.h"
#include "ostrel/TransitionLinks.h"
#include "ostrel/TransitionManagerT.h"
#include "ostrel/TransitionParameters.h"

#include <QByteArray>
#include <QString>

#include <typeinfo>

namespace Ostrel {

// The layered value store of a typed attribute. Each of the four storage layers keeps its own value and a
// defined flag; the effective value is that of the highest defined layer, and a change of it is announced
// once (or handed to a running transition, which then moves the visible value step by step).
// Belongs to the thread that owns the host node; no locks.
template <typename T>
class AttributeBaseT : public Attribute
{
public:
    using ValueType = T;
    using Traits = AttributeValueTraits<T>;

    AttributeBaseT(Node* host, QByteArray name, const T& defaultValue = T())
        : Attribute(host, std::move(name)), m_currentValue(defaultValue)
    {
        m_values[DEFAULT] = defaultValue;
        m_defined[DEFAULT] = true;
    }

    // Detaches the running transition, so that its manager drops it at the next update.
    ~AttributeBaseT() override
    {
        if (TransitionAnimT<T>* animation = transition()) {
            animation->attribute = nullptr;
            linkTransition(nullptr);
        }
    }

    ArchiveElement serialize(Archive& archive) const override;
    bool deserialize(const ArchiveElement& element) override;
    QString asString(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override = 0;
    QByteArray type() const override { return Ferrow::StringUtils::demangle(typeid(T)); }
    void copyValueFromLayer(Layer from, Layer to) override { setValue(T(value(from)), to); }
    bool isChanged() const override
    {
        return m_currentLayer != DEFAULT && !Traits::equal(m_currentValue, m_values[DEFAULT]);
    }
    void clearValue(Layer layer) override;
    bool isValueDefinedOnLayer(Layer layer) const override
    {
        return isStorageLayer(layer) ? m_defined[layer] : true;
    }
    void setAsDefaults() override;
    void setTransitionParameters(const TransitionParameters& parameters) override;
    // Shows the current layer's value (or hands it to the transition) and announces it.
    void emitChange() override;

    // Stores v on the layer; announces only a change of the effective value.
    virtual void setValue(const T& v, Layer layer = EXPLICIT);

    // CURRENT_VALUE: what listeners see; other selectors: the current layer's value; 0-3: that layer's
    // stored value, defined or not.
    const T& value(Layer layer = CURRENT_VALUE) const
    {
        if (layer == CURRENT_VALUE)
            return m_currentValue;
        return m_values[isStorageLayer(layer) ? int(layer) : m_currentLayer];
    }
    Layer currentLayer() const { return Layer(m_currentLayer); }
    TransitionAnimT<T>* transition() const
    {
        return m_hasTransition ? static_cast<TransitionAnimT<T>*>(TransitionLinks::find(this)) : nullptr;
    }

protected:
    // Layers 0-3 hold values; 4 is no layer and, like the selectors (and anything out of range), means the
    // current layer.
    static bool isStorageLayer(int layer) { return layer >= DEFAULT && layer <= HIGH_PRIORITY; }
    int storageLayer(Layer layer) const { return isStorageLayer(layer) ? int(layer) : m_currentLayer; }
    // Shows v as the current value, without touching a layer, and announces it when it differs.
    void showValue(const T& v) { showTransitionValue(v); }

private:
    template <typename>
    friend class TransitionAnimT;
    friend class TransitionManagerT<T>;

    void store(int layer, const T& v)
    {
        m_values[layer] = v;
        m_defined[layer] = true;
    }
    void handOff(const T& target);
    // Called by the animation record, which moves in its manager's storage; null when it lets go.
    void linkTransition(TransitionAnimT<T>* animation)
    {
        TransitionLinks::set(this, animation);
        m_hasTransition = animation != nullptr;
    }
    // A transition step: stores and announces a value that differs from the visible one.
    void showTransitionValue(const T& v)
    {
        if (Traits::equal(v, m_currentValue))
            return;
        m_currentValue = v;
        Attribute::emitChange();
    }

    // Whether TransitionLinks holds a running or finished transition of this attribute. First, so that it
    // takes the room left at the end of the base.
    bool m_hasTransition = false;
    T m_currentValue;
    int m_currentLayer = DEFAULT;
    T m_values[4]{};
    bool m_defined[4]{};
};

template <typename T>
void AttributeBaseT<T>::setValue(const T& v, Layer layer)
{
    const int target = storageLayer(layer);
    if (target < m_currentLayer) {
        store(target, v);
        return;
    }
    if (Traits::equal(v, m_currentValue)) {
        if (!m_hasTransition) {
            m_currentLayer = target;
            store(target, v);
            return;
        }
        const T old = m_values[m_currentLayer];
        m_currentLayer = target;
        store(target, v);
        if (!Traits::equal(v, old))
            handOff(v);
        return;
    }
    m_currentLayer = target;
    store(target, v);
    if (m_hasTransition) {
        handOff(v);
        return;
    }
    m_currentValue = v;
    Attribute::emitChange();
}

template <typename T>
void AttributeBaseT<T>::clearValue(Layer layer)
{
    const int cleared = storageLayer(layer);
    m_defined[cleared] = false;
    if (cleared != m_currentLayer)
        return;
    int below = cleared - 1;
    while (below > DEFAULT && !m_defined[below])
        --below;
    // Clearing the lowest defined layer keeps layer 0 current.
    m_currentLayer = below < DEFAULT ? DEFAULT : below;
    if (Traits::equal(m_values[m_currentLayer], m_values[cleared]))
        return;
    emitChange();
}

template <typename T>
void AttributeBaseT<T>::setAsDefaults()
{
    if (!m_defined[EXPLICIT])
        return;
    AttributeBaseT::setValue(T(m_values[EXPLICIT]), DEFAULT);
    AttributeBaseT::clearValue(EXPLICIT);
}

template <typename T>
void AttributeBaseT<T>::emitChange()
{
    const T target = m_values[m_currentLayer];
    if (m_hasTransition) {
        handOff(target);
        return;
    }
    m_currentValue = target;
    Attribute::emitChange();
}

template <typename T>
void AttributeBaseT<T>::handOff(const T& target)
{
    TransitionAnimT<T>& animation = *transition();
    const float step = 1.0f / animation.parameters.duration;
    if (animation.rate > 0.0f && animation.position < 1.0f && Traits::transitionEqual(target, animation.from)) {
        animation.rate = -step;
        return;
    }
    if (animation.rate < 0.0f && animation.position > 0.0f && Traits::transitionEqual(target, animation.to)) {
        animation.rate = step;
        return;
    }
    animation.from = m_currentValue;
    animation.to = target;
    animation.rate = step;
    animation.position = -animation.parameters.delay * step;
}

template <typename T>
void AttributeBaseT<T>::setTransitionParameters(const TransitionParameters& parameters)
{
    TransitionAnimT<T>* const animation = transition();
    if (parameters.duration > 0.0f) {
        if (!animation) {
            TransitionManagerT<T>::create(this, parameters);
            return;
        }
        animation->parameters = parameters;
        animation->rate = (animation->rate < 0.0f ? -1.0f : 1.0f) / parameters.duration;
        return;
    }
    if (!animation)
        return;
    // Detach first, so that a listener of the snap sees an attribute without a transition.
    animation->attribute = nullptr;
    linkTransition(nullptr);
    showTransitionValue(T(m_values[m_currentLayer]));
}

template <typename T>
ArchiveElement AttributeBaseT<T>::serialize(Archive& archive) const
{
    int layer = HIGH_PRIORITY;
    while (layer >= DEFAULT && !((archive.options() & (1 << layer)) && m_defined[layer]))
        --layer;
    if (layer < DEFAULT)
        return ArchiveElement();
    ArchiveElement element = archive.createElement(Serializer::tagName(typeid(T)));
    element.set(Traits::toArchiveText(m_values[layer]));
    if (element.isNull())
        return element;
    if (!name().isEmpty())
        element.setName(QString::fromUtf8(name().constData()));
    const QByteArray typeText = type();
    if (!typeText.isEmpty())
        element.add(QStringLiteral("type"), QString::fromUtf8(typeText));
    return element;
}

template <typename T>
bool AttributeBaseT<T>::deserialize(const ArchiveElement& element)
{
    setValue(Traits::fromArchiveText(element.get()), EXPLICIT);
    return true;
}

} // namespace Ostrel
