#pragma once

#include "client/AttributeGroups.h"
#include "client/ElementFactory.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>

namespace Quillon {

// The process-wide element registry of one document type, built on first use by the thread that gets
// there first and only read afterwards, from any thread. Declared as a function-local static.
class ElementRegistry
{
public:
    constexpr ElementRegistry() = default;
    ElementRegistry(const ElementRegistry&) = delete;
    ElementRegistry& operator=(const ElementRegistry&) = delete;

    // The registry, made by build under the process-wide once-mutex unless an earlier call made it.
    std::shared_ptr<Korrin::ElementFactory> factory(const std::function<void(Korrin::ElementFactory&)>& build);

    // Registers T under name unless the name or the class is registered already (the first registration
    // stays); then stores groups for the name when given, replacing an earlier record.
    template <typename T>
    static void add(Korrin::ElementFactory& factory, const QByteArray& name,
                    std::shared_ptr<Korrin::AttributeGroups> groups = nullptr)
    {
        factory.addFactory<T>(name);
        if (groups)
            factory.setAttributeGroups(name, std::move(groups));
    }

private:
    std::atomic<bool> m_built{false};
    std::shared_ptr<Korrin::ElementFactory> m_factory;
};

} // namespace Quillon
