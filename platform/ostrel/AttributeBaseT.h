#pragma once

#include "ferrow/StringUtils.h"
#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/Attribute.h"
#include "ostrel/AttributeValueTraits.h"
#include "ostrel/PriorityLayerBlocks.h"
#include "ostrel/Serializer.h"
#include "ostrel/TransitionLinks.h"
#include "ostrel/TransitionManagerT.h"
#include "ostrel/TransitionParameters.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <typeinfo>

namespace Ostrel {

// The layered value store of a typed attribute. Each of the four storage layers keeps its own value and a
// defined flag; the effective value is that of the highest defined layer, and a change of it is announced
// once (or handed to a running transition, which then moves the visible value step by step).
// The DEFAULT and EXPLICIT values are held in place; the two priority layers, which few attributes ever
// write, live in a block of their own that the first write on one of them makes.
// Belongs to the thread that owns the host node; no locks.
template <typename T>
class AttributeBaseT : public Attribute
{
public:
    using ValueType = T;
    using Traits = AttributeValueTraits<T>;

    AttributeBaseT(Node* host, QByteArray name, const T& defaultValue = T())
        : Attribute(host, std::move(name)), m_currentValue(defaultValue), m_values{defaultValue, T{}}
    {
    }

    // Detaches the running transition, so that its manager drops it at the next update.
    ~AttributeBaseT() override
    {
        if (TransitionAnimT<T>* animation = transition()) {
            animation->attribute = nullptr;
            linkTransition(nullptr);
        }
        if (m_layerBits & kPriorityBlock)
            delete static_cast<PriorityLayers*>(PriorityLayerBlocks::take(this));
    }

    ArchiveElement serialize(Archive& archive) const override;
    bool deserialize(const ArchiveElement& element) override;
    QString asString(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override = 0;
    QByteArray type() const override { return Ferrow::StringUtils::demangle(typeid(T)); }
    void copyValueFromLayer(Layer from, Layer to) override { setValue(T(value(from)), to); }
    bool isChanged() const override
    {
        return m_currentLayer != DEFAULT && !Traits::equal(m_currentValue, m_values[0]);
    }
    void clearValue(Layer layer) override;
    bool isValueDefinedOnLayer(Layer layer) const override
    {
        return isStorageLayer(layer) ? isDefined(layer) : true;
    }
    void setAsDefaults() override;
    void setTransitionParameters(const TransitionParameters& parameters) override;
    // Shows the current layer's value (or hands it to the transition) and announces it.
    void emitChange() override;

    // Stores v on the layer; announces only a change of the effective value.
    virtual void setValue(const T& v, Layer layer = EXPLICIT);

    // CURRENT_VALUE: what listeners see; other selectors: the current layer's value; 0-3: that layer's
    // stored value, defined or not (T{} for a layer never written, the last value for a cleared one).
    const T& value(Layer layer = CURRENT_VALUE) const
    {
        if (layer == CURRENT_VALUE)
            return m_currentValue;
        return stored(storageLayer(layer));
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

    // The two priority layers' values, at layer / 2; made value-initialised, kept until the attribute goes
    // (a cleared layer still answers its last value).
    struct PriorityLayers
    {
        T values[2]{};
    };

    // m_layerBits: bit n (0-3) says that layer n holds a value; kPriorityBlock that the block exists.
    static constexpr uint8_t kPriorityBlock = 1u << 4;

    bool isDefined(int layer) const { return (m_layerBits >> layer) & 1u; }
    // The layer's value, defined or not; even layers are held in place, odd ones in the block.
    const T& stored(int layer) const
    {
        if (!(layer & 1)) [[likely]]
            return m_values[layer >> 1];
        if (!(m_layerBits & kPriorityBlock))
            return untouched();
        return storedOnPriorityLayer(layer);
    }
    // Out of line, so that the paths of the even layers stay small.
    Q_NEVER_INLINE const T& storedOnPriorityLayer(int layer) const { return priorityLayers()->values[layer >> 1]; }
    // Makes the block on the first write.
    Q_NEVER_INLINE void storeOnPriorityLayer(int layer, const T& v)
    {
        if (!(m_layerBits & kPriorityBlock)) {
            auto block = std::make_unique<PriorityLayers>();
            PriorityLayerBlocks::add(this, block.get());
            m_layerBits |= kPriorityBlock;
            block.release();
        }
        priorityLayers()->values[layer >> 1] = v;
        m_layerBits |= uint8_t(1u << layer);
    }
    PriorityLayers* priorityLayers() const { return static_cast<PriorityLayers*>(PriorityLayerBlocks::find(this)); }
    // What a priority layer that was never written holds; never destroyed, so references stay valid.
    static const T& untouched()
    {
        static const T* const value = new T{};
        return *value;
    }
    void store(int layer, const T& v)
    {
        if (layer & 1) [[unlikely]]
            return storeOnPriorityLayer(layer, v);
        m_values[layer >> 1] = v;
        m_layerBits |= uint8_t(1u << layer);
    }
    void handOff(const T& target);
    // setValue on the current layer or above while a transition is linked: the new value is handed to it.
    Q_NEVER_INLINE void setTransitionTarget(const T& v, int target);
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

    // Whether TransitionLinks holds a running or finished transition of this attribute. The three bytes of
    // state come first, so that they take the room left at the end of the base.
    bool m_hasTransition = false;
    // The highest defined layer, or DEFAULT when none is.
    uint8_t m_currentLayer = DEFAULT;
    // Which layers hold a value, and whether PriorityLayerBlocks holds this attribute's block.
    uint8_t m_layerBits = 1u << DEFAULT;
    T m_currentValue;
    // DEFAULT and EXPLICIT, at layer / 2.
    T m_values[2];
};

template <typename T>
void AttributeBaseT<T>::setValue(const T& v, Layer layer)
{
    const int target = storageLayer(layer);
    if (target < m_currentLayer) {
        store(target, v);
        return;
    }
    if (m_hasTransition) {
        setTransitionTarget(v, target);
        return;
    }
    m_currentLayer = uint8_t(target);
    if (Traits::equal(v, m_currentValue)) {
        store(target, v);
        return;
    }
    m_currentValue = v;
    store(target, v);
    Attribute::emitChange();
}

template <typename T>
void AttributeBaseT<T>::setTransitionTarget(const T& v, int target)
{
    if (Traits::equal(v, m_currentValue)) {
        const T old = stored(m_currentLayer);
        m_currentLayer = uint8_t(target);
        store(target, v);
        if (!Traits::equal(v, old))
            handOff(v);
        return;
    }
    m_currentLayer = uint8_t(target);
    store(target, v);
    handOff(v);
}

template <typename T>
void AttributeBaseT<T>::clearValue(Layer layer)
{
    const int cleared = storageLayer(layer);
    m_layerBits &= uint8_t(~(1u << cleared));
    if (cleared != m_currentLayer)
        return;
    int below = cleared - 1;
    while (below > DEFAULT && !isDefined(below))
        --below;
    // Clearing the lowest defined layer keeps layer 0 current.
    m_currentLayer = uint8_t(below < DEFAULT ? DEFAULT : below);
    if (Traits::equal(stored(m_currentLayer), stored(cleared)))
        return;
    emitChange();
}

template <typename T>
void AttributeBaseT<T>::setAsDefaults()
{
    if (!isDefined(EXPLICIT))
        return;
    AttributeBaseT::setValue(T(m_values[EXPLICIT >> 1]), DEFAULT);
    AttributeBaseT::clearValue(EXPLICIT);
}

template <typename T>
void AttributeBaseT<T>::emitChange()
{
    const T target = stored(m_currentLayer);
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
    showTransitionValue(T(stored(m_currentLayer)));
}

template <typename T>
ArchiveElement AttributeBaseT<T>::serialize(Archive& archive) const
{
    int layer = HIGH_PRIORITY;
    while (layer >= DEFAULT && !((archive.options() & (1 << layer)) && isDefined(layer)))
        --layer;
    if (layer < DEFAULT)
        return ArchiveElement();
    ArchiveElement element = archive.createElement(Serializer::tagName(typeid(T)));
    element.set(Traits::toArchiveText(stored(layer)));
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
