#pragma once

#include "ostrel/ArchiveElement.h"

#include <QString>

namespace Ostrel {

// An in-memory archive. It creates elements and carries the option bits of a write; bits 0 to 3
// (values 1, 2, 4, 8) ask attributes to write layers 0 to 3.
class Archive
{
public:
    enum Option {
        LAYER_DEFAULT = 1 << 0,
        LAYER_LOW_PRIORITY = 1 << 1,
        LAYER_EXPLICIT = 1 << 2,
        LAYER_HIGH_PRIORITY = 1 << 3,
        ALL_LAYERS = 0xf,
    };

    explicit Archive(int options = LAYER_EXPLICIT) : m_options(options) {}

    int options() const { return m_options; }
    void setOptions(int options) { m_options = options; }
    // Whether the options ask for the storage layer (0 to 3); false for anything else.
    bool wantsLayer(int layer) const;

    // A new element with the tag; an empty tag gives a null element.
    ArchiveElement createElement(const QString& tag) const;

private:
    int m_options;
};

} // namespace Ostrel
