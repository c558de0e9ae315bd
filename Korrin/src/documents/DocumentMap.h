#pragma once

#include <QHash>

#include <cstdint>
#include <memory>

namespace Korrin {

// The documents a client works with, by the 32-bit wire id the client chose for each and by the
// document's key. One item is shared by both maps; the first document given a wire id keeps it.
template <typename Key, typename Document>
class DocumentMap
{
public:
    struct DocumentItem
    {
        std::shared_ptr<Document> document;
        uint32_t wireId = 0;
        Key key;
    };
    using ItemPtr = std::shared_ptr<DocumentItem>;

    // A wire id already in use changes nothing; a key registered before points at the new item
    // afterwards, while the older item keeps its own wire id.
    void setDocumentWireId(uint32_t wireId, const Key& key, const std::shared_ptr<Document>& document)
    {
        if (m_byWireId.contains(wireId))
            return;
        auto item = std::make_shared<DocumentItem>(DocumentItem{document, wireId, key});
        m_byWireId.insert(wireId, item);
        m_byKey.insert(key, item);
    }

    // Forgets the wire id; the key keeps pointing at its item only while that is the wire id's.
    void removeWireId(uint32_t wireId)
    {
        const ItemPtr item = m_byWireId.take(wireId);
        if (item && m_byKey.value(item->key) == item)
            m_byKey.remove(item->key);
    }

    bool containsWireId(uint32_t wireId) const { return m_byWireId.contains(wireId); }
    ItemPtr findByWireId(uint32_t wireId) const { return m_byWireId.value(wireId); }
    ItemPtr findByKey(const Key& key) const { return m_byKey.value(key); }
    int size() const { return m_byWireId.size(); }

private:
    QHash<uint32_t, ItemPtr> m_byWireId;
    QHash<Key, ItemPtr> m_byKey;
};

} // namespace Korrin
