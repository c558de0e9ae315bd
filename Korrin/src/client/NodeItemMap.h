/*
 * Adds two more indexes to the base map, guid to holder and node name to object. Adding by a wire
 * id or by guid first obtains a holder from the base, then enters it under the guid and enters its
 * object under the object's name. An unknown guid gives a null holder, an unknown name an empty
 * list. Erasing and clearing have to cover the base's indexes and both of these, since an entry
 * left in one would keep its holder or object alive.
 */
#pragma once

#include "client/DocumentItemMap.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMultiHash>

namespace Korrin {

// The node map of a replica: the look-ups of DocumentItemMap plus the node's guid and the node name that
// its object holds (object->name()); several objects may share a name, each is listed once under it.
template <typename T, typename LocalId>
class NodeItemMap : public DocumentItemMap<T, LocalId>
{
    using Base = DocumentItemMap<T, LocalId>;

public:
    using typename Base::HolderPtr;

    HolderPtr addItemByReadId(uint32_t readId, const QByteArray& guid, const LocalId& localId, std::shared_ptr<T> object)
    {
        return addNodeById(Base::byReadId, &Base::Holder::readId, readId, guid, localId, std::move(object),
                           "addItemByReadId A2", "addItemByReadId B2");
    }

    HolderPtr addItemByWriteId(uint32_t writeId, const QByteArray& guid, const LocalId& localId, std::shared_ptr<T> object)
    {
        return addNodeById(Base::byWriteId, &Base::Holder::writeId, writeId, guid, localId, std::move(object),
                           "addItemByWriteId", "addItemByWriteId");
    }

    // Repeating the call with the same object changes nothing; a different object under a taken
    // guid throws before an index is touched.
    void addItemByGuid(const QByteArray& guid, const LocalId& localId, std::shared_ptr<T> object)
    {
        if (const HolderPtr holder = m_byGuid.value(guid)) {
            if (holder->object != object)
                throw std::invalid_argument("Guid already present in map");
            return;
        }
        const HolderPtr holder = Base::holderForLocalId(localId, object, "Guid already present in map B");
        m_byGuid.insert(guid, holder);
        addName(holder->object);
    }

    HolderPtr findByGuid(const QByteArray& guid) const { return m_byGuid.value(guid); }
    std::shared_ptr<T> findObjectByGuid(const QByteArray& guid) const { return Base::objectOf(findByGuid(guid)); }
    QList<std::shared_ptr<T>> findObjectsByName(const QByteArray& name) const { return m_byName.values(name); }

    void eraseItem(const LocalId& localId, const QByteArray& guid)
    {
        // Kept outside the block because the name entry can only be found through the object. With
        // an unknown local id it stays null, and only the guid entry goes.
        std::shared_ptr<T> object;
        if (const HolderPtr holder = Base::find(Base::byLocalId, localId)) {
            eraseId(Base::byWriteId, holder->writeId, holder);
            eraseId(Base::byReadId, holder->readId, holder);
            Base::byLocalId.erase(localId);
            object = holder->object;
        }
        m_byGuid.remove(guid);
        // Leaves other objects of the same name in place. The look-up uses the present name, so an
        // object must keep the name it was added under.
        if (object)
            m_byName.remove(object->name(), object);
    }

    void clear()
    {
        Base::clear();
        m_byGuid.clear();
        m_byName.clear();
    }

private:
    HolderPtr addNodeById(typename Base::template Index<uint32_t>& index, uint32_t Base::Holder::*field, uint32_t id,
                          const QByteArray& guid, const LocalId& localId, std::shared_ptr<T> object,
                          const char* idConflict, const char* localConflict)
    {
        // A holder found under the id is reused and localId is then not consulted.
        HolderPtr holder = Base::existingHolder(index, id, object, idConflict);
        if (!holder) {
            holder = Base::holderForLocalId(localId, std::move(object), localConflict);
            Base::setId(index, field, holder, id);
        }
        // Unlike addItemByGuid, this points a guid that is already present at the new holder
        // without throwing.
        m_byGuid.insert(guid, holder);
        // The parameter may have been moved from above, so the object is read from the holder.
        addName(holder->object);
        return holder;
    }

    void addName(const std::shared_ptr<T>& object)
    {
        // QMultiHash accepts equal pairs: without the check an object added by read id and later
        // by write id would be listed twice.
        if (object && !m_byName.contains(object->name(), object))
            m_byName.insert(object->name(), object);
    }

    // Drops the entry under id only when it still leads to this holder.
    static void eraseId(typename Base::template Index<uint32_t>& index, uint32_t id, const HolderPtr& holder)
    {
        const auto it = index.find(id);
        // Id 0 means none was assigned. If id 5 now leads to another holder, that entry stays.
        if (id != 0 && it != index.end() && it->second == holder)
            index.erase(it);
    }

    QHash<QByteArray, HolderPtr> m_byGuid;
    QMultiHash<QByteArray, std::shared_ptr<T>> m_byName;
};

} // namespace Korrin
