/*
 * Supplies the refusing defaults of the typed operations and the working part of an attribute: its
 * tie to a host and its listeners. An event goes first to the attribute's own listeners, then to
 * the host's child attribute listeners. Listeners may add or remove others while they run: removal
 * only deactivates an entry, and growth moves to a new list while the old one is parked per
 * thread. The end of the outermost walk cleans up both. Each listener added with a receiver is
 * also recorded at that node through addSender.
 */
#include "ostrel/Attribute.h"

#include "ostrel/ArchiveElement.h"
#include "ostrel/Node.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Ostrel {

// An inactive entry has been removed but may still be running or lie in a list being walked; its
// receiver is cleared at the same time. A null receiver on an active entry means no node is tied
// to it.
struct Attribute::ListenerEntry
{
    int64_t id;
    Node* receiver;
    Listener function;
    int roles;
    bool active;
};

namespace {

// Lists that a walk still runs from, with their attribute; one thread's attributes never meet another's.
template <typename Entry>
std::vector<std::pair<const Attribute*, std::vector<Entry>>>& retiredLists()
{
    thread_local std::vector<std::pair<const Attribute*, std::vector<Entry>>> lists;
    return lists;
}

} // namespace

Attribute::Attribute(Node* host, QByteArray name) : m_name(std::move(name))
{
    if (host) {
        // Set before registering, so host() already answers during registerChild. Virtual calls
        // made from there still reach this base class, as the derived part is not yet built.
        m_host = host;
        host->registerChild(this);
    }
}

Attribute::~Attribute()
{
    // Comes first, while the host is still set, so that its child attribute listeners hear of the
    // deletion. The derived part is already gone, so listeners called from here can use only the
    // base class.
    emitDelete();
    if (m_host)
        m_host->detachChild(this);
    m_host = nullptr;
    // Takes this attribute off every remaining receiver, once per entry, matching the addSender
    // made for each.
    for (const ListenerEntry& entry : m_listeners) {
        if (entry.receiver)
            entry.receiver->removeSender(this);
    }
}

ArchiveElement Attribute::serialize(Archive&) const
{
    return {};
}

bool Attribute::deserialize(const ArchiveElement&)
{
    return false;
}

void Attribute::eventProcess(const QByteArray&, Ferrow::BinaryData&) {}

float Attribute::asFloat(bool* ok, Layer) const
{
    if (ok)
        *ok = false;
    return 0.0f;
}

int Attribute::asInt(bool* ok, Layer) const
{
    if (ok)
        *ok = false;
    return 0;
}

QString Attribute::asString(bool* ok, Layer) const
{
    if (ok)
        *ok = false;
    return {};
}

bool Attribute::set(float, Layer, ValueUnit)
{
    return false;
}

bool Attribute::set(int, Layer, ValueUnit)
{
    return false;
}

bool Attribute::set(const QString&, Layer, ValueUnit)
{
    return false;
}

bool Attribute::set(const Zephrin::Vector2T<float>&, Layer, const QList<ValueUnit>&)
{
    return false;
}

bool Attribute::set(const Zephrin::Vector3T<float>&, Layer, const QList<ValueUnit>&)
{
    return false;
}

bool Attribute::set(const Zephrin::Vector4T<float>&, Layer, const QList<ValueUnit>&)
{
    return false;
}

bool Attribute::set(const StyleValue&, Layer)
{
    return false;
}

QByteArray Attribute::type() const
{
    return {};
}

void Attribute::copyValueFromLayer(Layer, Layer) {}

bool Attribute::isChanged() const
{
    return false;
}

void Attribute::clearValue(Layer) {}

bool Attribute::handleShorthand(const StyleValue&, Ferrow::ArrayMap<Attribute*, StyleValue>&)
{
    return false;
}

bool Attribute::isValueDefinedOnLayer(Layer layer) const
{
    // With no stored value, the storage layers 0 to 3 give false, while the selectors 5 and 6 give
    // true.
    return layer > 4;
}

Attribute* Attribute::attribute(const QByteArray&) const
{
    return nullptr;
}

void Attribute::setAsDefaults() {}

void Attribute::setTransitionParameters(const TransitionParameters&) {}

void Attribute::emitChange()
{
    notifyListeners(ROLE_CHANGE);
    // The host is read after the own listeners have run, so if one of them detached the attribute,
    // the former host is not told of the change.
    if (m_host)
        m_host->notifyChildAttributeListeners(this, ROLE_CHANGE);
}

void Attribute::emitDelete()
{
    if (m_deleteEmitted)
        return;
    // Set before notifying, so a listener that calls emitDelete again, or the destructor later,
    // does not repeat the event.
    m_deleteEmitted = true;
    notifyListeners(ROLE_DELETE);
    if (m_host)
        m_host->notifyChildAttributeListeners(this, ROLE_DELETE);
}

void Attribute::setName(const QByteArray& name)
{
    if (name == m_name)
        return;
    // The new name is in place before the host is told; the host gets the old one as an argument
    // to find its entry.
    const QByteArray oldName = std::exchange(m_name, name);
    if (m_host)
        m_host->childRenamed(this, oldName);
}

void Attribute::removeHost()
{
    // Kept in a local because m_host is cleared before anyone is notified: listeners see host() as
    // null, yet the former host must still be called afterwards. The attribute therefore has to
    // survive its own listeners here.
    Node* host = m_host;
    if (!host)
        return;
    host->detachChild(this);
    m_host = nullptr;
    host->attributeRemoved(this);
    notifyListeners(ROLE_HOST);
    host->notifyChildAttributeListeners(this, ROLE_HOST);
}

int64_t Attribute::addListener(Listener function, int roles)
{
    return addListener(nullptr, std::move(function), roles);
}

int64_t Attribute::addListener(Node* receiver, Listener function, int roles)
{
    const int64_t id = m_nextListenerId++;
    // Must precede the push_back, which could otherwise reallocate the list and move the function
    // object that is running.
    makeRoomForListener();
    m_listeners.push_back(ListenerEntry{id, receiver, std::move(function), roles, true});
    if (receiver)
        receiver->addSender(this);
    return id;
}

void Attribute::removeListener(int64_t id)
{
    // Only active entries match, so removing an id twice does nothing the second time. A listener
    // may remove itself, as its entry stays until the walk ends.
    auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                           [id](const ListenerEntry& entry) { return entry.id == id && entry.active; });
    if (it == m_listeners.end())
        return;
    ListenerEntry& entry = *it;
    if (entry.receiver)
        entry.receiver->removeSender(this);
    entry.receiver = nullptr;
    entry.active = false;
    eraseInactiveListeners();
}

void Attribute::removeListeners(Node* receiver, int roleMask)
{
    if (!receiver)
        return;
    for (ListenerEntry& entry : m_listeners) {
        if (!entry.active || entry.receiver != receiver)
            continue;
        // A listener with roles 3 and a mask of 2 keeps role 1 and stays; with a mask of 3 or 7
        // nothing is left and it is removed.
        entry.roles &= ~roleMask;
        if (entry.roles == 0) {
            receiver->removeSender(this);
            entry.receiver = nullptr;
            entry.active = false;
        }
    }
    eraseInactiveListeners();
}

void Attribute::notifyListeners(int role)
{
    // Listeners added meanwhile never move the running one (makeRoomForListener); entries removed meanwhile
    // are only deactivated until the outermost walk ends. Added listeners wait for the next walk.
    struct Walk
    {
        Attribute& self;
        explicit Walk(Attribute& a) : self(a) { ++self.m_notifyDepth; }
        ~Walk()
        {
            // Lowered first, because both cleanups return while a walk is still counted. Being in
            // a destructor, this also happens when a listener throws; the attribute must still
            // exist at that point.
            --self.m_notifyDepth;
            self.releaseRetiredListeners();
            self.eraseInactiveListeners();
        }
    } walk(*this);
    const size_t count = m_listeners.size();
    for (size_t i = 0; i < count; ++i) {
        // Looked up by index each time, since the previous listener may have caused the list to be
        // replaced. Indices stay valid because nothing is erased during a walk and the copy keeps
        // the order.
        ListenerEntry& entry = m_listeners[i];
        if (entry.active && (entry.roles & role))
            entry.function(this, role);
    }
}

// Removes the receiver's entries whatever their roles. The pointer is only compared, and no
// removeSender call goes back to the node.
void Attribute::dropReceiver(Node* receiver)
{
    for (ListenerEntry& entry : m_listeners) {
        if (entry.receiver == receiver) {
            entry.receiver = nullptr;
            entry.active = false;
        }
    }
    eraseInactiveListeners();
}

void Attribute::eraseInactiveListeners()
{
    // Erasing shifts later entries, which would make a running walk skip listeners or move the one
    // being called.
    if (m_notifyDepth > 0)
        return;
    std::erase_if(m_listeners, [](const ListenerEntry& entry) { return !entry.active; });
}

void Attribute::makeRoomForListener()
{
    if (m_notifyDepth == 0 || m_listeners.size() < m_listeners.capacity())
        return;
    // The entries are copied, not moved, so that a running listener keeps its function object intact.
    std::vector<ListenerEntry> grown;
    // A full list of 4 gets room for 8, so further additions in the same walk rarely copy again.
    grown.reserve(2 * m_listeners.size());
    for (const ListenerEntry& entry : m_listeners)
        grown.push_back(entry);
    // Moving the vector hands over its buffer, so the running entry keeps its address.
    retiredLists<ListenerEntry>().emplace_back(this, std::move(m_listeners));
    m_listeners = std::move(grown);
}

void Attribute::releaseRetiredListeners()
{
    if (m_notifyDepth > 0)
        return;
    auto& lists = retiredLists<ListenerEntry>();
    if (lists.empty())
        return;
    // Taken out before they are destroyed: a destroyed function object may run code that retires more.
    std::vector<std::vector<ListenerEntry>> mine;
    std::erase_if(lists, [&](auto& list) {
        // Lists of other attributes stay, as a walk over one of them may still be under way
        // further up the call stack.
        if (list.first != this)
            return false;
        mine.push_back(std::move(list.second));
        return true;
    });
}

} // namespace Ostrel
