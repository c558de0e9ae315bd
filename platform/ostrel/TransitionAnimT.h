#pragma once

#include "ostrel/TransitionParameters.h"

#include <utility>

namespace Ostrel {

template <typename T>
class AttributeBaseT;

// The animation record of one attribute with transitions, kept by value in its manager's vector. The attribute
// and the record point at each other; moving a record re-points its attribute, and overwriting or destroying a
// record that still names an attribute clears that attribute's pointer first.
template <typename T>
class TransitionAnimT
{
public:
    // Finished at value: nothing moves until the next retarget.
    TransitionAnimT(AttributeBaseT<T>* target, const TransitionParameters& params, const T& value)
        : attribute(target), position(1.0f), rate(1.0f / params.duration), parameters(params), from(value),
          to(value)
    {
    }

    TransitionAnimT(TransitionAnimT&& other) noexcept
        : attribute(other.attribute), position(other.position), rate(other.rate), parameters(other.parameters),
          from(std::move(other.from)), to(std::move(other.to))
    {
        other.attribute = nullptr;
        repoint();
    }

    TransitionAnimT& operator=(TransitionAnimT&& other) noexcept
    {
        if (this == &other)
            return *this;
        release();
        attribute = other.attribute;
        position = other.position;
        parameters = other.parameters;
        from = std::move(other.from);
        to = std::move(other.to);
        rate = other.rate;
        other.attribute = nullptr;
        repoint();
        return *this;
    }

    TransitionAnimT(const TransitionAnimT&) = delete;
    TransitionAnimT& operator=(const TransitionAnimT&) = delete;

    ~TransitionAnimT() { release(); }

    bool isRunning() const
    {
        return attribute && ((rate > 0.0f && position < 1.0f) || (rate < 0.0f && position > 0.0f));
    }

    // Null once detached (transitions switched off or the attribute destroyed).
    AttributeBaseT<T>* attribute = nullptr;
    // 1 or more: finished forwards; 0 or less: finished backwards; below 0 while a forward run is delayed.
    float position = 1.0f;
    // +1/duration forwards, -1/duration backwards. Beside position, so that the two floats fill one word.
    float rate = 0.0f;
    TransitionParameters parameters;
    T from{};
    T to{};

private:
    void repoint()
    {
        if (attribute)
            attribute->linkTransition(this);
    }
    void release()
    {
        if (attribute)
            attribute->linkTransition(nullptr);
        attribute = nullptr;
    }
};

} // namespace Ostrel
