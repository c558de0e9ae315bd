#include "quillon/elements/CanvasLocation.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"

#include <cmath>
#include <map>

namespace Quillon {

namespace {

// The first depth kept must be at least this; below it (or not finite) it becomes kFirstDepth.
constexpr float kLowestKeptFirstDepth = 1.0f;
constexpr float kFirstDepth = 10.0f;
// A later depth is kept when it lies at least this far above the previous one, else it becomes
// the previous one plus kStep.
constexpr float kMinimumGap = 0.5f;
constexpr float kStep = 1.0f;

} // namespace

CanvasLocation::CanvasLocation(int32_t flags, size_t attributeCount) : CanvasElement(flags, attributeCount)
{
}

CanvasLocation::~CanvasLocation() = default;

bool CanvasLocation::copyValues(const CanvasElement& other)
{
    const auto* source = dynamic_cast<const CanvasLocation*>(&other);
    if (!source)
        return false;
    copyAttributeIfDefinedOnUserLayer(location, source->location);
    copyAttributeIfDefinedOnUserLayer(depth, source->depth);
    return true;
}

void CanvasLocation::normalizeDepth(Korrin::Element& root)
{
    // Equal depths keep the children's order: a multimap inserts after the equal keys.
    std::multimap<float, CanvasLocation*> byDepth;
    for (Ostrel::Attribute* child : root.attributes()) {
        auto* element = dynamic_cast<Korrin::Element*>(child);
        if (!element)
            continue;
        normalizeDepth(*element);
        if (auto* placed = dynamic_cast<CanvasLocation*>(element)) {
            const float d = placed->depth.value();
            // NaN is no key of an ordered map; it sorts first, where it is renumbered like a low depth.
            byDepth.emplace(std::isnan(d) ? -INFINITY : d, placed);
        }
    }
    if (byDepth.empty())
        return;
    auto it = byDepth.begin();
    float last = it->first;
    if (!std::isfinite(last) || last < kLowestKeptFirstDepth) {
        last = kFirstDepth;
        it->second->depth.setValue(last, Ostrel::Attribute::EXPLICIT);
    }
    for (++it; it != byDepth.end(); ++it) {
        const float d = it->first;
        if (std::isfinite(d) && d >= last + kMinimumGap) {
            last = d;
            continue;
        }
        last += kStep;
        it->second->depth.setValue(last, Ostrel::Attribute::EXPLICIT);
    }
}

} // namespace Quillon
