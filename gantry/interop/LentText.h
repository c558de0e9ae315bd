#pragma once

#include <cstddef>
#include <string_view>

namespace Gantry {

// Bytes the back end lends the front end instead of a copy: they stay unchanged until the last holder
// lets go, which gives them back through the back end's release, once, on whatever thread that is.
class LentText
{
public:
    using Release = void (*)(void* context);

    LentText(const char* data, size_t size, Release release, void* context)
        : m_data(data), m_size(size), m_release(release), m_context(context)
    {
    }
    ~LentText()
    {
        if (m_release)
            m_release(m_context);
    }
    LentText(const LentText&) = delete;
    LentText& operator=(const LentText&) = delete;

    std::string_view view() const { return {m_data, m_size}; }

private:
    const char* m_data;
    size_t m_size;
    Release m_release;
    void* m_context;
};

} // namespace Gantry
