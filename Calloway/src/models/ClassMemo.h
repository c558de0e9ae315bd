#pragma once

#include <typeinfo>
#include <utility>
#include <vector>

namespace Calloway {

// Facts about an object's class, found once per class and then looked up by the address of its type
// information: a dynamic_cast compares class names on its way up, which counts on a walk over a large tree.
// A class known under two addresses (one per library) is found twice, each time right.
template <typename Facts>
class ClassMemo {
public:
    // The facts of the object's class; find(object) gives them the first time.
    template <typename Object, typename Find>
    Facts of(const Object& object, Find&& find)
    {
        const std::type_info* type = &typeid(object);
        for (const auto& [known, facts] : m_known) {
            if (known == type)
                return facts;
        }
        m_known.emplace_back(type, find(object));
        return m_known.back().second;
    }

private:
    std::vector<std::pair<const std::type_info*, Facts>> m_known;
};

} // namespace Calloway
