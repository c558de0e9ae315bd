#pragma once

#include "ostrel/Event.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace Ostrel {
class Attribute;
class AttributeContainerBase;
class AttributeEvent;
} // namespace Ostrel

namespace Korrin {

class Element;

// Watches a whole replica by element class: listeners hear of added, deleted, moved and changed elements of
// exactly the class they registered for (derived classes do not match), and of every touched scalar attribute
// whatever its element's class. The replica's monitors raise the events; listeners run synchronously on the
// raising thread. Main thread only.
class DocumentMonitor
{
public:
    DocumentMonitor();
    ~DocumentMonitor();
    DocumentMonitor(const DocumentMonitor&) = delete;
    DocumentMonitor& operator=(const DocumentMonitor&) = delete;

    void raiseNodeAdded(Element& element);
    // The class is passed in: the element may already be gone.
    void raiseNodeDeleted(const std::type_index& type, const QByteArray& name, int64_t hostId);
    void raiseNodeReparented(Element& element, int64_t previousHostId);
    void raiseNodeChanged(Element& element, Ostrel::Attribute* attribute);
    void raiseNodeVectorChanged(Element& element, Ostrel::AttributeContainerBase* attribute,
                                const Ostrel::AttributeEvent* event);
    // Every change or deletion of a scalar attribute that a monitor listens to, local or from the server, as
    // it happens: before the replica decides whether to send it or to announce its node as changed.
    void raiseAttributeTouched(Ostrel::Attribute* attribute);
    void onAttributeTouched(const std::weak_ptr<void>& owner, std::function<void(Ostrel::Attribute*)> function)
    {
        m_attributeTouched.addListener(owner, std::move(function));
    }

    template <typename T>
    void onNodeAdded(const std::weak_ptr<void>& owner, std::function<void(T*)> function)
    {
        entry(m_added, typeid(T)).addListener(owner, [function = std::move(function)](Element* element) {
            function(static_cast<T*>(element));
        });
    }
    template <typename T>
    void onNodeDeleted(const std::weak_ptr<void>& owner, std::function<void(const QByteArray&, int64_t)> function)
    {
        entry(m_deleted, typeid(T)).addListener(owner, std::move(function));
    }
    template <typename T>
    void onNodeReparented(const std::weak_ptr<void>& owner, std::function<void(T*, int64_t)> function)
    {
        entry(m_reparented, typeid(T)).addListener(owner, [function = std::move(function)](Element* element, int64_t host) {
            function(static_cast<T*>(element), host);
        });
    }
    template <typename T>
    void onNodeChanged(const std::weak_ptr<void>& owner, std::function<void(T*, Ostrel::Attribute*)> function)
    {
        entry(m_changed, typeid(T)).addListener(owner, [function = std::move(function)](Element* element,
                                                                                        Ostrel::Attribute* attribute) {
            function(static_cast<T*>(element), attribute);
        });
    }
    template <typename T>
    void onNodeVectorChanged(const std::weak_ptr<void>& owner,
                             std::function<void(T*, Ostrel::AttributeContainerBase*, const Ostrel::AttributeEvent*)> function)
    {
        entry(m_vectorChanged, typeid(T))
            .addListener(owner, [function = std::move(function)](Element* element, Ostrel::AttributeContainerBase* attribute,
                                                                 const Ostrel::AttributeEvent* event) {
                function(static_cast<T*>(element), attribute, event);
            });
    }

    // Number of classes somebody registered for, over all five tables.
    size_t registeredClassCount() const;

private:
    using AddedEvent = Ostrel::Event<Element*>;
    using DeletedEvent = Ostrel::Event<const QByteArray&, int64_t>;
    using ReparentedEvent = Ostrel::Event<Element*, int64_t>;
    using ChangedEvent = Ostrel::Event<Element*, Ostrel::Attribute*>;
    using VectorChangedEvent = Ostrel::Event<Element*, Ostrel::AttributeContainerBase*, const Ostrel::AttributeEvent*>;
    template <typename E>
    using Table = std::unordered_map<std::type_index, std::unique_ptr<E>>;

    template <typename E>
    static E& entry(Table<E>& table, const std::type_index& type)
    {
        std::unique_ptr<E>& slot = table[type];
        if (!slot)
            slot = std::make_unique<E>();
        return *slot;
    }
    template <typename E>
    static const E* find(const Table<E>& table, const std::type_index& type)
    {
        const auto it = table.find(type);
        return it == table.end() ? nullptr : it->second.get();
    }

    Table<AddedEvent> m_added;
    Table<DeletedEvent> m_deleted;
    Table<ReparentedEvent> m_reparented;
    Table<ChangedEvent> m_changed;
    Table<VectorChangedEvent> m_vectorChanged;
    Ostrel::Event<Ostrel::Attribute*> m_attributeTouched;
};

} // namespace Korrin
