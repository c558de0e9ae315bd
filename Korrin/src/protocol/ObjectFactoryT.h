#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeindex>

namespace Korrin {

// Creates objects of registered classes by key: message handlers by message type identifier, elements by
// type name. A key and a class are each registered once; the first registration wins. Filled once by its
// owner's constructor and then only read.
template <typename Key, typename Base>
class ObjectFactoryT
{
public:
    using Creator = std::function<Base*()>;

    // Registers T under key; false (and nothing changes) when the key or the class is already registered.
    template <typename T>
    bool addFactory(const Key& key)
    {
        static_assert(std::is_base_of_v<Base, T>, "registered class must derive from the factory's base");
        static_assert(std::is_default_constructible_v<T>, "registered class must be default-constructible");
        if (m_creators.count(key) != 0)
            return false;
        const std::type_index type(typeid(T));
        if (m_typeKeys.count(type) != 0)
            return false;
        m_creators.emplace(key, [] { return static_cast<Base*>(new T()); });
        m_typeKeys.emplace(type, key);
        m_keyTypes.emplace(key, type);
        return true;
    }

    // A new object of the class registered under key, or null when there is none.
    // An empty creator throws std::bad_function_call.
    std::shared_ptr<Base> create(const Key& key) const
    {
        const auto it = m_creators.find(key);
        if (it == m_creators.end())
            return nullptr;
        return std::shared_ptr<Base>(it->second());
    }

    bool contains(const Key& key) const { return m_creators.count(key) != 0; }

    // The key under which T was registered.
    template <typename T>
    std::optional<Key> keyOf() const
    {
        const auto it = m_typeKeys.find(std::type_index(typeid(T)));
        if (it == m_typeKeys.end())
            return std::nullopt;
        return it->second;
    }

    const std::map<Key, Creator>& creators() const { return m_creators; }
    const std::map<std::type_index, Key>& typeKeys() const { return m_typeKeys; }
    const std::map<Key, std::type_index>& keyTypes() const { return m_keyTypes; }

protected:
    // Records key as the key of a class that is already registered under another key.
    void setTypeName(std::type_index type, const Key& key) { m_typeKeys.insert_or_assign(type, key); }

private:
    std::map<Key, Creator> m_creators;
    std::map<std::type_index, Key> m_typeKeys;
    std::map<Key, std::type_index> m_keyTypes;
};

} // namespace Korrin
