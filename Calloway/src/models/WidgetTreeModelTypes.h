#pragma once

#include "Calloway/rest/TypeRegistry.h"

#include <QString>

#include <array>
#include <map>
#include <random>
#include <typeindex>
#include <vector>

namespace Korrin {
class Element;
}

namespace Calloway {

// The widget kinds of the canvas model that the element table names differently or not at all; the
// others (sNoteWidgetType, sImageWidgetType, ...) are the element table's own constants.
extern const std::type_index sCanvasBackgroundType;
extern const std::type_index sVideoOutputAnchorType;
extern const std::type_index sIpVideoType;
extern const std::type_index sRdpConnectionType;

// The kind names used in messages, by widget type; the annotation has none.
const std::map<std::type_index, QString>& widgetTypeNames();

// How a message names a type without an entry in widgetTypeNames.
enum class TypeNameStyle {
    ClassName,       // the class name without its namespaces: "Annotation"
    WithoutQuillon,  // the demangled name with every "Quillon::" removed: "Annotation", "Calloway::Upload"
    RawName,         // the run-time type name without a leading "*"
};
// The kind name of a type: its widgetTypeNames entry, else the style's fallback.
QString widgetTypeName(std::type_index type, TypeNameStyle style);
// The fallback alone, as the element refusals of the models write it.
QString typeNameFallback(std::type_index type, TypeNameStyle style);

// The attributes watched to stream widget changes: on every widget, then per kind.
constexpr std::array<const char*, 5> sCanvasItemTrackedAttributes{"location", "depth", "size", "scale", "pinned"};
constexpr std::array<const char*, 5> sNoteWidgetTrackedAttributes{"text", "title", "text-color", "auto-text-color",
                                                                  "background-color"};
constexpr std::array<const char*, 3> sImageWidgetTrackedAttributes{"original-filename", "source", "title"};
constexpr std::array<const char*, 4> sBrowserWidgetTrackedAttributes{"source", "title", "transparent-mode",
                                                                     "main-frame-scroll-offset"};
constexpr std::array<const char*, 8> sVideoWidgetTrackedAttributes{
    "original-filename", "source", "title", "seek-position", "seek-timestamp", "playback-state", "muted", "duration"};
constexpr std::array<const char*, 4> sPdfWidgetTrackedAttributes{"original-filename", "source", "title", "index"};
constexpr std::array<const char*, 1> sAnchorTrackedAttributes{"anchor-name"};
constexpr std::array<const char*, 3> sScreenShareStreamTrackedAttributes{"source", "host-site", "title"};
constexpr std::array<const char*, 1> sTableCellTrackedAttributes{"cell-index"};
constexpr std::array<const char*, 1> sTableTrackedAttributes{"title"};
constexpr std::array<const char*, 1> sVideoOutputAnchorTrackedAttributes{"title"};
constexpr std::array<const char*, 3> sIpVideoTrackedAttributes{"source", "host-site", "title"};
constexpr std::array<const char*, 4> sRdpConnectionTrackedAttributes{"connection-name", "host-site", "content-id",
                                                                     "title"};
constexpr std::array<const char*, 10> sCanvasBackgroundTrackedAttributes{
    "background-type",       "background-color", "background-image", "background-image-size", "grid-visible",
    "grid-color",            "effect01-color1",  "effect01-color2",  "effect01-speed",        "effect01-scale"};
constexpr std::array<const char*, 10> sConnectorTrackedAttributes{
    "src", "src-rel-location", "src-auto-location", "src-tip", "dst", "dst-rel-location", "dst-auto-location",
    "dst-tip", "line-color", "line-width"};

// The attributes watched on one widget: the common ones and those of its first matching kind (a
// subclass counts); the canvas background and connectors have their own lists alone.
std::vector<const char*> widgetTrackedAttributes(const Korrin::Element& widget);

// The generator the canvas model draws from when it creates widgets, seeded once from the system's
// random device. Main thread only.
std::mt19937& gen();

} // namespace Calloway
