#pragma once

#include "ostrel/Serializable.h"
#include "zephrin/Vector2T.h"
#include "zephrin/Vector3T.h"
#include "zephrin/Vector4T.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Ferrow {
class BinaryData;
template <typename K, typename V>
class ArrayMap;
} // namespace Ferrow

namespace Ostrel {

class Archive;
class ArchiveElement;
class Node;
class StyleValue;
struct TransitionParameters;

// A named value held by a host node. This base class carries the name, the host, the listeners and the
// virtual operations of every typed attribute; its own bodies refuse or do nothing.
// Attributes belong to the thread that owns their tree and take no locks.
class Attribute : public Serializable
{
public:
    // Storage layers of a value (0-3) and the two selectors (5, 6); every argument above 4 is a selector.
    enum Layer {
        DEFAULT = 0,
        LOW_PRIORITY = 1,
        EXPLICIT = 2,
        HIGH_PRIORITY = 3,
        CURRENT_LAYER = 5,
        CURRENT_VALUE = 6,
    };

    // Unit of a number handed to a setter.
    enum ValueUnit {
        UNIT_NONE = 0,
        UNIT_PIXELS = 1,
        UNIT_PERCENTAGE = 2,
    };

    // Listener roles; a listener registers for a mask of them.
    enum ListenerRole {
        ROLE_DELETE = 1, // the attribute is being destroyed
        ROLE_CHANGE = 2, // the effective value changed
        ROLE_HOST = 4,   // the attribute was attached to or detached from a host
        ROLE_ALL = 7,
    };

    using Listener = std::function<void(Attribute*, int role)>;

    // Registers with the host (when given) without notifying it; the host finds it by name from then on.
    Attribute(Node* host, QByteArray name);
    ~Attribute() override;

    virtual ArchiveElement serialize(Archive& archive) const;
    virtual bool deserialize(const ArchiveElement& element);
    virtual void eventProcess(const QByteArray& id, Ferrow::BinaryData& data);
    virtual float asFloat(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const;
    virtual int asInt(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const;
    virtual QString asString(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const;
    virtual bool set(float value, Layer layer = EXPLICIT, ValueUnit unit = UNIT_NONE);
    virtual bool set(int value, Layer layer = EXPLICIT, ValueUnit unit = UNIT_NONE);
    virtual bool set(const QString& value, Layer layer = EXPLICIT, ValueUnit unit = UNIT_NONE);
    virtual bool set(const Zephrin::Vector2T<float>& value, Layer layer = EXPLICIT,
                     const QList<ValueUnit>& units = {});
    virtual bool set(const Zephrin::Vector3T<float>& value, Layer layer = EXPLICIT,
                     const QList<ValueUnit>& units = {});
    virtual bool set(const Zephrin::Vector4T<float>& value, Layer layer = EXPLICIT,
                     const QList<ValueUnit>& units = {});
    virtual bool set(const StyleValue& value, Layer layer = EXPLICIT);
    virtual QByteArray type() const;
    virtual void copyValueFromLayer(Layer from, Layer to);
    virtual bool isChanged() const;
    virtual void clearValue(Layer layer);
    virtual bool handleShorthand(const StyleValue& value, Ferrow::ArrayMap<Attribute*, StyleValue>& expanded);
    virtual bool isValueDefinedOnLayer(Layer layer) const;
    virtual Attribute* attribute(const QByteArray& name) const;
    virtual void setAsDefaults();
    virtual void setTransitionParameters(const TransitionParameters& parameters);
    // Calls the change listeners (role 2) at once, on the calling thread, then the host's child attribute
    // listeners.
    virtual void emitChange();
    // Calls the deletion listeners (role 1) once, then the host's child attribute listeners; the destructor
    // calls it when nobody did before.
    virtual void emitDelete();

    const QByteArray& name() const { return m_name; }
    // A hosted attribute's host finds it under the new name from then on.
    void setName(const QByteArray& name);
    Node* host() const { return m_host; }
    // Detaches from the host (which then no longer owns it) and tells the host listeners (role 4), then the
    // former host's child attribute listeners; the caller destroys the attribute.
    void removeHost();

    // The shorthand attribute this one is a component of, or null.
    Attribute* ownerShorthand() const { return m_ownerShorthand; }
    void setOwnerShorthand(Attribute* shorthand) { m_ownerShorthand = shorthand; }

    // Listener ids are per attribute, from 1, never reused; -1 means none.
    int64_t addListener(Listener function, int roles);
    // As above; the receiver's destruction removes the listener.
    int64_t addListener(Node* receiver, Listener function, int roles);
    void removeListener(int64_t id);
    // Removes the receiver's listeners for the roles in roleMask (a listener keeps the roles left over).
    void removeListeners(Node* receiver, int roleMask = ROLE_ALL);

protected:
    // Calls every listener registered for the role, in registration order.
    void notifyListeners(int role);

private:
    friend class Node;
    struct ListenerEntry;

    void setHostSilently(Node* host) { m_host = host; }
    void dropReceiver(Node* receiver);
    void eraseInactiveListeners();
    // Room for one more listener: while listeners run, a full list moves to a copy and the running
    // entries stay where they are until the outermost walk ends.
    void makeRoomForListener();
    void releaseRetiredListeners();

    QByteArray m_name;
    Node* m_host = nullptr;
    Attribute* m_ownerShorthand = nullptr;
    // In place, one allocation for all of them.
    std::vector<ListenerEntry> m_listeners;
    int64_t m_nextListenerId = 1;
    int m_notifyDepth = 0;
    bool m_deleteEmitted = false;
};

} // namespace Ostrel
