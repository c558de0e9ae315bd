#pragma once

#include "core/DocumentItemMap.h"
#include "core/NodeHolderT.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

namespace Korrin {

// The node map: the look-ups of DocumentItemMap plus the node's guid and the name its object holds
// (ItemMapTraits<T>::nameOf, unless its indexesNames is false); several objects may share a name, each
// is listed once under it, in the order they were added. Qt main thread only.
template <typename T, typename LocalId, bool IndexesWriteIds = true>
class NodeItemMap : public DocumentItemMap<T, LocalId, NodeHolderT<T>, IndexesWriteIds>
{
    using Base = DocumentItemMap<T, LocalId, NodeHolderT<T>, IndexesWriteIds>;
    using typename Base::Holder;
    using typename Base::Traits;

    // A specialisation that does not say lists names.
    static constexpr bool kIndexesNames = [] {
        if constexpr (requires { Traits::indexesNames; })
            return bool(Traits::indexesNames);
        else
            return true;
    }();

public:
    using typename Base::HolderPtr;

    // Binds the read id and the guid to the node's holder; throws "addItemByReadId A2" (read id bound to
    // another object) or "addItemByReadId B2" (local id bound to another object).
    HolderPtr addItemByReadId(uint32_t readId, const QByteArray& guid, const LocalId& localId, std::shared_ptr<T> object)
    {
        return addNodeById(Base::m_byReadId, &Holder::readId, readId, guid, localId, std::move(object),
                           "addItemByReadId A2", "addItemByReadId B2");
    }

    // Binds the write id and the guid; a write id already bound to this node still records its guid and name.
    HolderPtr addItemByWriteId(uint32_t writeId, const QByteArray& guid, const LocalId& localId, std::shared_ptr<T> object)
    {
        if constexpr (!IndexesWriteIds) {
            HolderPtr holder = Base::holderWithWriteId(writeId, localId, std::move(object));
            bindGuid(guid, holder);
            addName(holder->object);
            return holder;
        }
        return addNodeById(Base::m_byWriteId, &Holder::writeId, writeId, guid, localId, std::move(object),
                           "addItemByWriteId", Traits::writeIdLocalConflict);
    }

    void addItemByGuid(const QByteArray& guid, const LocalId& localId, std::shared_ptr<T> object)
    {
        if (const HolderPtr holder = m_byGuid.value(guid)) {
            if (holder->object != object)
                throw std::invalid_argument("Guid already present in map");
            return;
        }
        const HolderPtr holder = Base::holderForLocalId(localId, std::move(object), "Guid already present in map B");
        bindGuid(guid, holder);
        addName(holder->object);
    }

    HolderPtr holderByGuid(const QByteArray& guid) const { return m_byGuid.value(guid); }
    std::shared_ptr<T> findObjectByGuid(const QByteArray& guid) const { return Base::objectOf(holderByGuid(guid)); }

    // Every object listed under the name, in the order they were added (for item types whose maps list names).
    std::vector<std::shared_ptr<T>> findObjectsByName(const QByteArray& name) const
    {
        static_assert(kIndexesNames, "this item type's maps keep no name index");
        const auto named = m_byName.constFind(name);
        if (named == m_byName.constEnd())
            return {};
        return std::vector<std::shared_ptr<T>>(named->begin(), named->end());
    }

    // Drops the holder of the local id from the id indexes and its object's name entry, and the guid entry
    // given (also when the local id has no holder).
    void eraseItem(const LocalId& localId, const QByteArray& guid)
    {
        const std::shared_ptr<T> object = Base::eraseByLocalId(localId);
        unbindGuid(guid);
        if (object)
            removeName(object);
    }

    // Drops the holder of the local id from every index, its guid and name entries included, so a forgotten
    // node cannot be found again; the removed object, or null when the local id was unknown.
    std::shared_ptr<T> eraseByLocalId(const LocalId& localId)
    {
        const HolderPtr holder = Base::holderByLocalId(localId);
        std::shared_ptr<T> object = Base::eraseByLocalId(localId);
        if (!holder)
            return object;
        if (std::exchange(holder->hasGuid, false))
            m_byGuid.remove(std::exchange(holder->guid, QByteArray()));
        for (const QByteArray& guid : m_moreGuidsOf.take(holder.get()))
            m_byGuid.remove(guid);
        if (object)
            removeName(object);
        return object;
    }

    // Makes room for count nodes in every index a write-id introduction fills.
    void reserve(size_t count)
    {
        Base::reserve(count);
        m_byGuid.reserve(static_cast<int>(std::min<size_t>(count, INT_MAX)));
        if constexpr (kIndexesNames)
            m_byName.reserve(static_cast<int>(std::min<size_t>(count, INT_MAX)));
    }

    // As the base's, for the guid and name indexes too (a QHash rehashes once it holds as many entries as it
    // has buckets).
    bool nearGrowth() const
    {
        return Base::nearGrowth() || Base::nearGrowth(size_t(m_byGuid.size()), size_t(m_byGuid.capacity())) ||
               Base::nearGrowth(size_t(m_byName.size()), size_t(m_byName.capacity()));
    }
    void growAhead()
    {
        Base::growAhead();
        growHashAhead(m_byGuid);
        growHashAhead(m_byName);
    }

    void clear()
    {
        Base::clear();
        m_byGuid.clear();
        m_moreGuidsOf.clear();
        m_byName.clear();
    }

    const QHash<QByteArray, HolderPtr>& byGuid() const { return m_byGuid; }

private:
    // Most names belong to one object, which the list holds in place.
    using NameList = boost::container::small_vector<std::shared_ptr<T>, 1>;

    template <typename Hash>
    static void growHashAhead(Hash& hash)
    {
        if (Base::nearGrowth(size_t(hash.size()), size_t(hash.capacity())))
            hash.reserve(static_cast<int>(std::min<size_t>(2 * size_t(hash.size()), INT_MAX)));
    }

    HolderPtr addNodeById(typename Base::template Index<uint32_t>& index, uint32_t Holder::*field, uint32_t id,
                          const QByteArray& guid, const LocalId& localId, std::shared_ptr<T> object,
                          const char* idConflict, const char* localConflict)
    {
        HolderPtr holder = Base::existingHolder(index, id, object, idConflict);
        if (!holder) {
            holder = Base::holderForLocalId(localId, std::move(object), localConflict);
            Base::setId(index, field, holder, id);
        }
        bindGuid(guid, holder);
        addName(holder->object);
        return holder;
    }

    // Points the guid at the holder; a guid that led to another holder leaves that holder's list.
    void bindGuid(const QByteArray& guid, const HolderPtr& holder)
    {
        // One look-up: a new guid's entry starts empty.
        HolderPtr& bound = m_byGuid[guid];
        if (bound == holder)
            return;
        if (bound)
            dropGuidOf(bound.get(), guid);
        bound = holder;
        if (holder->hasGuid) {
            m_moreGuidsOf[holder.get()].push_back(guid);
            return;
        }
        holder->guid = guid;
        holder->hasGuid = true;
    }

    void unbindGuid(const QByteArray& guid)
    {
        const auto it = m_byGuid.find(guid);
        if (it == m_byGuid.end())
            return;
        dropGuidOf(it.value().get(), guid);
        m_byGuid.erase(it);
    }

    void dropGuidOf(Holder* holder, const QByteArray& guid)
    {
        const auto listed = m_moreGuidsOf.find(holder);
        if (holder->hasGuid && holder->guid == guid) {
            // The first of the rest, if any, becomes the holder's own.
            holder->hasGuid = listed != m_moreGuidsOf.end();
            holder->guid = holder->hasGuid ? listed->takeFirst() : QByteArray();
        } else if (listed != m_moreGuidsOf.end()) {
            listed->removeOne(guid);
        }
        if (listed != m_moreGuidsOf.end() && listed->isEmpty())
            m_moreGuidsOf.erase(listed);
    }

    void addName(const std::shared_ptr<T>& object)
    {
        if constexpr (!kIndexesNames)
            return;
        if (!object)
            return;
        NameList& named = m_byName[Traits::nameOf(*object)];
        if (std::find(named.begin(), named.end(), object) == named.end())
            named.push_back(object);
    }

    void removeName(const std::shared_ptr<T>& object)
    {
        if constexpr (!kIndexesNames)
            return;
        const auto named = m_byName.find(Traits::nameOf(*object));
        if (named == m_byName.end())
            return;
        named->erase(std::remove(named->begin(), named->end(), object), named->end());
        if (named->empty())
            m_byName.erase(named);
    }

    QHash<QByteArray, HolderPtr> m_byGuid;
    // The guids that lead to a holder besides its own (Holder::guid; most have none), so that erasing a holder
    // finds all its guid entries without walking the guid index; a holder listed here is kept alive by its
    // m_byGuid entries.
    QHash<const Holder*, QByteArrayList> m_moreGuidsOf;
    QHash<QByteArray, NameList> m_byName;
};

} // namespace Korrin
