#pragma once

#include "ferrow/ReentrantVector.h"
#include "ostrel/Attribute.h"
#include "ostrel/AttributeValueTraits.h"
#include "ostrel/TransitionAnimT.h"
#include "ostrel/TransitionManager.h"

#include <cstddef>

namespace Ostrel {

// The one manager of value type T in the process: holds every animation of T, attached or detached,
// running or finished, and advances them in update. Runs on the thread that owns the attributes; change
// listeners called from update may retarget, switch transitions, destroy attributes or call update again.
template <typename T>
class TransitionManagerT : public TransitionManager
{
public:
    using Animations = Ferrow::ReentrantVector<TransitionAnimT<T>>;

    // The live manager of T for the whole process; looked up once, so later calls are cheap.
    static TransitionManagerT* instance()
    {
        static TransitionManagerT* const manager = findOrCreate();
        return manager;
    }

    // Appends an animation finished at the attribute's current value; the attribute points at it afterwards.
    static TransitionAnimT<T>* create(AttributeBaseT<T>* attribute, const TransitionParameters& parameters)
    {
        TransitionManagerT* const manager = instance();
        TransitionAnimT<T>& animation =
            manager->m_animations.push_back(TransitionAnimT<T>(attribute, parameters, attribute->value(Attribute::CURRENT_VALUE)));
        return &animation;
    }

    void update(float dt) override
    {
        typename Animations::ConstIterator walk(m_animations, 0);
        typename Animations::ConstIterator end(m_animations, m_animations.size());
        while (walk.vector() && walk.index() != end.index() && walk.index() < m_animations.size()) {
            if (!dropDetachedAt(static_cast<size_t>(walk.index())))
                break;
            advance(static_cast<size_t>(walk.index()), dt);
            walk.step();
        }
    }

    int countActiveTransitions() const override
    {
        int count = 0;
        for (const TransitionAnimT<T>& animation : m_animations) {
            if (animation.isRunning())
                ++count;
        }
        return count;
    }

    const Animations& animations() const { return m_animations; }

private:
    TransitionManagerT() = default;

    // A manager of T already listed (one another module made), else this module's own static one, which
    // lives until exit and leaves TransitionManager::instances() in its destructor.
    static TransitionManagerT* findOrCreate()
    {
        for (TransitionManager* manager : TransitionManager::instances()) {
            if (auto* typed = dynamic_cast<TransitionManagerT*>(manager))
                return typed;
        }
        static TransitionManagerT own;
        return &own;
    }

    // Replaces detached animations at index by the last one; false when the pass has nothing left there.
    bool dropDetachedAt(size_t index)
    {
        while (!m_animations[index].attribute) {
            const size_t last = m_animations.size() - 1;
            if (index == last) {
                m_animations.erase(last);
                return false;
            }
            m_animations[index] = std::move(m_animations.back());
            m_animations.erase(last);
        }
        return true;
    }

    // One step of one animation; the record may move or vanish once the attribute announces the new value.
    void advance(size_t index, float dt)
    {
        TransitionAnimT<T>& animation = m_animations[index];
        if (animation.rate > 0.0f && animation.position < 1.0f) {
            animation.position += animation.rate * dt;
            if (animation.position >= 1.0f)
                show(animation, T(animation.to));
            else if (animation.position >= 0.0f)
                show(animation, eased(animation));
        } else if (animation.rate < 0.0f && animation.position > 0.0f) {
            animation.position += animation.rate * dt;
            if (animation.position <= 0.0f)
                show(animation, T(animation.from));
            else
                show(animation, eased(animation));
        }
    }

    static T eased(const TransitionAnimT<T>& animation)
    {
        const float y = animation.parameters.timing.y(animation.position);
        return AttributeValueTraits<T>::interpolate(animation.from, animation.to, y);
    }

    static void show(TransitionAnimT<T>& animation, const T& value)
    {
        animation.attribute->showTransitionValue(value);
    }

    Animations m_animations;
};

} // namespace Ostrel
