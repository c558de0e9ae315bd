#pragma once

class QDomElement;

namespace Ostrel {

// Base of everything that archives write: carries the flag that keeps an object out of written archives.
class Serializable
{
public:
    Serializable() = default;
    Serializable(const Serializable&) = delete;
    Serializable& operator=(const Serializable&) = delete;
    virtual ~Serializable();

    // Reads the object from a DOM element; the base reads nothing.
    virtual void deserializeXML(const QDomElement& element);

    void setSerializable(bool serializable) { m_serializable = serializable; }
    bool isSerializable() const { return m_serializable; }

private:
    bool m_serializable = true;
};

} // namespace Ostrel
