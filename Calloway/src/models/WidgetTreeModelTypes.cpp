/*
 * Maps element types to the names used in messages and to the attributes watched for changes.
 * widgetTypeName looks up the exact type in a table and falls back to the run-time name, while
 * widgetTrackedAttributes tests the element by dynamic_cast, so a subclass still gets its base
 * kind's list. The one random generator shared by callers of gen is kept here as well.
 */
#include "Calloway/models/WidgetTreeModelTypes.h"

#include "quillon/documents/VideoOutputAnchor.h"
#include "quillon/elements/Anchor.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/IPVideoStream.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/PDFAsset.h"
#include "quillon/elements/RdpConnection.h"
#include "quillon/elements/ScreenShareStream.h"
#include "quillon/elements/Table.h"
#include "quillon/elements/TableCell.h"
#include "quillon/elements/VideoAsset.h"

#include <boost/core/demangle.hpp>

namespace Calloway {

// Each stands for one exact class: type_index equality does not cover subclasses.
const std::type_index sCanvasBackgroundType(typeid(Quillon::CanvasBackground));
const std::type_index sVideoOutputAnchorType(typeid(Quillon::VideoOutputAnchor));
const std::type_index sIpVideoType(typeid(Quillon::IPVideoStream));
const std::type_index sRdpConnectionType(typeid(Quillon::RdpConnection));

// Built on the first call and then shared, so callers get a reference and no copy.
const std::map<std::type_index, QString>& widgetTypeNames()
{
    // Built from typeid, not from the constants of other units, whose initialisation order is unknown.
    static const std::map<std::type_index, QString> names{
        {typeid(Quillon::Note), QStringLiteral("Note")},
        {typeid(Quillon::ImageAsset), QStringLiteral("Image")},
        {typeid(Quillon::Browser), QStringLiteral("Browser")},
        {typeid(Quillon::VideoAsset), QStringLiteral("Video")},
        {typeid(Quillon::PDFAsset), QStringLiteral("Pdf")},
        {typeid(Quillon::Anchor), QStringLiteral("Anchor")},
        {typeid(Quillon::Connector), QStringLiteral("Connector")},
        {typeid(Upload), QStringLiteral("Upload")},
        {typeid(Quillon::ScreenShareStream), QStringLiteral("VideoInput")},
        {typeid(Quillon::TableCell), QStringLiteral("TableCell")},
        {typeid(Quillon::Table), QStringLiteral("Table")},
        {typeid(Quillon::VideoOutputAnchor), QStringLiteral("VideoOutputAnchor")},
        {typeid(Quillon::IPVideoStream), QStringLiteral("IpVideo")},
        {typeid(Quillon::RdpConnection), QStringLiteral("RdpConnection")},
        {typeid(Quillon::CanvasBackground), QStringLiteral("CanvasBackground")},
        {typeid(Quillon::AnyWidget), QStringLiteral("*")},
        {typeid(Quillon::BadWidget), QStringLiteral("Unknown")},
    };
    return names;
}

QString typeNameFallback(std::type_index type, TypeNameStyle style)
{
    const char* raw = type.name();
    switch (style) {
    case TypeNameStyle::RawName:
        // Skips one leading marker at most: "*4Note" gives "4Note".
        return QString::fromLatin1(raw[0] == '*' ? raw + 1 : raw);
    case TypeNameStyle::WithoutQuillon: {
        // The prefix goes wherever it stands, template arguments included; other namespaces stay.
        return QString::fromStdString(boost::core::demangle(raw)).remove(QLatin1String("Quillon::"));
    }
    case TypeNameStyle::ClassName:
        break;
    }
    const QString name = QString::fromStdString(boost::core::demangle(raw));
    // In "Quillon::Annotation" the last "::" is at 7, so the name is taken from 9 on; a name
    // without one is returned whole.
    const int scope = name.lastIndexOf(QLatin1String("::"));
    return scope < 0 ? name : name.mid(scope + 2);
}

QString widgetTypeName(std::type_index type, TypeNameStyle style)
{
    const auto& names = widgetTypeNames();
    const auto it = names.find(type);
    // The lookup takes exact types, so a subclass of a listed kind gets the fallback, not its
    // base's name.
    return it != names.end() ? it->second : typeNameFallback(type, style);
}

namespace {

// The common names come first, then the kind's own: five and one make six for an Anchor. The
// pointers lead to string literals, which live as long as the program.
template <size_t N>
std::vector<const char*> withCommon(const std::array<const char*, N>& own)
{
    std::vector<const char*> names(sCanvasItemTrackedAttributes.begin(), sCanvasItemTrackedAttributes.end());
    names.insert(names.end(), own.begin(), own.end());
    return names;
}

template <class T>
bool is(const Korrin::Element& element)
{
    return dynamic_cast<const T*>(&element) != nullptr;
}

} // namespace

// Kinds are tested in order and the first match ends the search, so a kind derived from another
// listed one has to be tested before it. Background and connector return early with ten names of
// their own and without the common five.
std::vector<const char*> widgetTrackedAttributes(const Korrin::Element& widget)
{
    if (is<Quillon::CanvasBackground>(widget))
        return {sCanvasBackgroundTrackedAttributes.begin(), sCanvasBackgroundTrackedAttributes.end()};
    if (is<Quillon::Connector>(widget))
        return {sConnectorTrackedAttributes.begin(), sConnectorTrackedAttributes.end()};
    if (is<Quillon::Note>(widget))
        return withCommon(sNoteWidgetTrackedAttributes);
    if (is<Quillon::ImageAsset>(widget))
        return withCommon(sImageWidgetTrackedAttributes);
    if (is<Quillon::Browser>(widget))
        return withCommon(sBrowserWidgetTrackedAttributes);
    if (is<Quillon::VideoAsset>(widget))
        return withCommon(sVideoWidgetTrackedAttributes);
    if (is<Quillon::PDFAsset>(widget))
        return withCommon(sPdfWidgetTrackedAttributes);
    if (is<Quillon::Anchor>(widget))
        return withCommon(sAnchorTrackedAttributes);
    if (is<Quillon::ScreenShareStream>(widget))
        return withCommon(sScreenShareStreamTrackedAttributes);
    if (is<Quillon::TableCell>(widget))
        return withCommon(sTableCellTrackedAttributes);
    if (is<Quillon::Table>(widget))
        return withCommon(sTableTrackedAttributes);
    if (is<Quillon::VideoOutputAnchor>(widget))
        return withCommon(sVideoOutputAnchorTrackedAttributes);
    if (is<Quillon::IPVideoStream>(widget))
        return withCommon(sIpVideoTrackedAttributes);
    if (is<Quillon::RdpConnection>(widget))
        return withCommon(sRdpConnectionTrackedAttributes);
    // An element of no listed kind is still followed through the five common attributes.
    return withCommon(std::array<const char*, 0>{});
}

std::mt19937& gen()
{
    // Seeded on the first call, after which the device is released. The language guards this
    // initialisation but not later draws, which change the shared state without a lock.
    static std::mt19937 generator = [] {
        std::random_device device;
        return std::mt19937(device());
    }();
    return generator;
}

} // namespace Calloway
