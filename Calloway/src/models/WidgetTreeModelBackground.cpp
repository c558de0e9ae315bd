/*
 * Changes the canvas background and the colour preset lists, which take two different routes. The
 * background is edited attribute by attribute: the body is first read into optionals, with the
 * current values as defaults, and the filled ones are then assigned. Presets are packed into bytes
 * and put in one node transaction, whose commit future goes through presetsAfter to produce the
 * JSON of the lists as they then stand. Both routes refuse view-only users before reading the
 * body; the background answers through m_client, the presets through the returned future.
 */
#include "Calloway/models/WidgetTreeModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/JsonParseHelpers.h"
#include "Calloway/rest/RestapiError.h"
#include "Calloway/models/WidgetJson.h"

#include "client/DocumentConnection.h"
#include "client/NodeTransaction.h"
#include "ferrow/Color.h"
#include "ferrow/ThreadAffinity.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/values/CanvasBackgroundNames.h"
#include "quillon/operators/ColorPresetDefaults.h"

#include <QStringList>

#include <optional>

namespace Calloway {

namespace {

using BackgroundType = Quillon::CanvasBackground::Type;
using FitType = Quillon::CanvasBackground::FitType;

// The colour under key when the key is present, with the attribute's current colour as the default.
void readColor(const QVariantMap& object, const QString& key, const Ostrel::AttributeT<Ferrow::ColorPMA>& current,
               std::optional<Ferrow::ColorPMA>& read)
{
    // An absent key leaves the optional empty, which assign later takes as no change. That differs
    // from a present key that falls back to the current colour, where the attribute is still set.
    if (object.contains(key))
        read = parseColor(object, key, colorText(current.value()).toUtf8());
}

// Follows the same rule as readColor: the optional is filled when the key is present and stays
// empty otherwise.
void readNumber(const QVariantMap& object, const QString& key, const Ostrel::AttributeT<float>& current,
                std::optional<float>& read)
{
    if (object.contains(key))
        read = parseFloat(object, key, current.value());
}

// T and V are separate so that the optional may hold another type than the attribute, as long as
// setValue accepts it.
template <typename T, typename V>
void assign(Ostrel::AttributeT<T>& attribute, const std::optional<V>& value)
{
    if (value)
        attribute.setValue(*value);
}

// A preset list as the node transaction takes it: four floats a colour in machine byte order
// (premultiplied red, green and blue, then alpha), 16 bytes a colour.
QByteArray presetBytes(const QList<Ferrow::ColorPMA>& colors)
{
    QByteArray bytes;
    // Reserves the final size at once: three colours need 3 * 4 * 4 = 48 bytes.
    bytes.reserve(colors.size() * int(4 * sizeof(float)));
    for (const Ferrow::ColorPMA& color : colors) {
        const float channels[4] = {color.r, color.g, color.b, color.a};
        bytes.append(reinterpret_cast<const char*>(channels), int(sizeof channels));
    }
    return bytes;
}

// The list change of one preset attribute from the colour texts under key. Throws RestapiError for a
// value that is not a list of texts; an absent key leaves the list alone.
void addPresetsToTransactions(Korrin::NodeTransaction& transaction,
                              const Ostrel::AttributeVectorContainer<Ferrow::ColorPMA>& attribute,
                              const QVariantMap& body, const QString& key)
{
    // A present key with an empty list goes on to the transaction with no bytes and a count of 0,
    // whereas an absent key adds nothing.
    const auto it = body.constFind(key);
    if (it == body.constEnd())
        return;
    if (!it->canConvert<QStringList>())
        throw RestapiError(QStringLiteral("%1 must be array of colors").arg(key), GCI_BAD_REQUEST);
    QList<Ferrow::ColorPMA> colors;
    for (const QString& text : it->toStringList()) {
        Ferrow::Color color; // opaque black unless the text is a colour
        color.set(text.toLatin1());
        colors.append(Ferrow::ColorPMA::fromStraight(color));
    }
    // The last argument counts colours, not bytes: two colours are passed as 32 bytes with a count
    // of 2.
    transaction.setVectorAttributeValueImpl(attribute, presetBytes(colors), uint32_t(colors.size()));
}

// Wraps a refusal in a future that has already failed, so the caller meets early refusals and
// failed commits in the same way.
template <typename T>
Futures::Future<T> refused(const QString& message, FxErrorCodeEnum code)
{
    return Futures::makeFuture<T>(RestapiError(message, code));
}

} // namespace

void WidgetTreeModel::setCanvasBackground(int requestId, Quillon::CanvasBackground& background, const QVariantMap& body)
{
    // A view-only copy would keep changes that the server refuses.
    if (m_documentConnection->isViewOnly()) {
        m_client.sendErrorStatus(requestId, GCI_FORBIDDEN,
                                 QStringLiteral("View-only users cannot change the canvas background"));
        return;
    }
    // Every key is read before anything is set, so that a refused key changes nothing.
    std::optional<BackgroundType> type;
    // The type is independent of the other keys. A body with only haze.speed stores the speed and
    // leaves a solid background solid.
    if (body.contains(QStringLiteral("type"))) {
        const QString text = body.value(QStringLiteral("type")).toString();
        if (text == QLatin1String("solid_color"))
            type = BackgroundType::Solid;
        else if (text == QLatin1String("image"))
            type = BackgroundType::Image;
        else if (text == QLatin1String("haze"))
            type = BackgroundType::Effect01;
        else {
            m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("Unsupported type: %1").arg(text));
            return;
        }
    }
    // One optional for each attribute that may change. They stay separate from the background
    // until the last check has passed, because the image fit further down can still refuse the
    // request.
    std::optional<Ferrow::ColorPMA> backgroundColor, gridColor, hazeColor1, hazeColor2;
    std::optional<bool> gridVisible;
    std::optional<float> hazeSpeed, hazeScale;
    std::optional<FitType> fit;
    readColor(body, QStringLiteral("background_color"), background.backgroundColor, backgroundColor);
    if (body.contains(QStringLiteral("grid"))) {
        // A value that is not an object becomes an empty map here, so none of its keys are found
        // and nothing of the grid changes. The haze and image maps work the same way.
        const QVariantMap grid = body.value(QStringLiteral("grid")).toMap();
        readColor(grid, QStringLiteral("color"), background.gridColor, gridColor);
        if (grid.contains(QStringLiteral("visible")))
            gridVisible = parseBool(grid, QStringLiteral("visible"), background.gridVisible.value());
    }
    if (body.contains(QStringLiteral("haze"))) {
        const QVariantMap haze = body.value(QStringLiteral("haze")).toMap();
        readColor(haze, QStringLiteral("color1"), background.effect01Color1, hazeColor1);
        readColor(haze, QStringLiteral("color2"), background.effect01Color2, hazeColor2);
        readNumber(haze, QStringLiteral("speed"), background.effect01Speed, hazeSpeed);
        readNumber(haze, QStringLiteral("scale"), background.effect01Scale, hazeScale);
    }
    if (body.contains(QStringLiteral("image"))) {
        const QVariantMap image = body.value(QStringLiteral("image")).toMap();
        if (image.contains(QStringLiteral("fit"))) {
            const QString text = image.value(QStringLiteral("fit")).toString();
            // The accepted names come from the enum's own table, so a new fit type needs no change
            // here. The lookup tells a missing name by its found flag; value counts only when that
            // is set.
            const Ostrel::EnumNames::Lookup found = Quillon::backgroundImageFitTypes().valueOf(text.toUtf8());
            if (found.found)
                fit = FitType(found.value);
            else {
                m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST,
                                         QStringLiteral("Unsupported image fit type: %1").arg(text));
                return;
            }
        }
    }

    // Each change goes to the server on its own, as any change made outside a transaction.
    assign(background.backgroundType, type);
    assign(background.backgroundColor, backgroundColor);
    assign(background.gridVisible, gridVisible);
    assign(background.gridColor, gridColor);
    assign(background.effect01Color1, hazeColor1);
    assign(background.effect01Color2, hazeColor2);
    assign(background.effect01Speed, hazeSpeed);
    assign(background.effect01Scale, hazeScale);
    assign(background.backgroundImageSize, fit);
    // The reply goes out after the assignments, so it is made from the changed background.
    notifySubscriberOnElement(requestId, background);
}

// Runs on the main thread and reports its refusals through the future. A body without a known key
// adds no list to the transaction, but still commits it and gets the current presets back.
Futures::Future<QJsonValue> WidgetTreeModel::setColorPresets(const QVariantMap& body)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_documentConnection->isViewOnly())
        return refused<QJsonValue>(QStringLiteral("View-only users cannot change color presets"), GCI_FORBIDDEN);
    Quillon::SharedCanvas* canvas = sharedCanvas();
    if (!canvas)
        return refused<QJsonValue>(QStringLiteral("Can't find canvas root node"), GCI_INTERNAL_SERVER_ERROR);
    // The lambda limits the life of the transaction: it is destroyed before presetsAfter is
    // called, and only the future of the commit leaves the block.
    Futures::Future<Futures::Unit> committed = [&] {
        Korrin::NodeTransaction transaction(*m_documentConnection);
        try {
            // The lists are added one after another and a later one can throw. If "annotation" is
            // fine but "note_background" is a number, the annotation list is already in the
            // transaction and goes with it.
            addPresetsToTransactions(transaction, canvas->annotationColorPresets, body, QStringLiteral("annotation"));
            addPresetsToTransactions(transaction, canvas->noteBackgroundColorPresets, body,
                                     QStringLiteral("note_background"));
            addPresetsToTransactions(transaction, canvas->noteTextColorPresets, body, QStringLiteral("note_text"));
            // The connector list follows the pen colours; a "connector" key is not read.
            addPresetsToTransactions(transaction, canvas->connectorColorPresets, body, QStringLiteral("annotation"));
        } catch (const RestapiError& error) {
            // The transaction is rolled back when it goes: no list changes.
            return Futures::makeFuture<Futures::Unit>(error);
        }
        return transaction.commit();
    }();
    return presetsAfter(std::move(committed));
}

// Takes the same path as setColorPresets, but with the lists from the defaults in place of a body,
// so there is no text to parse and no refusal of a value.
Futures::Future<QJsonValue> WidgetTreeModel::resetColorPresetsToServerDefaults()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_documentConnection->isViewOnly())
        return refused<QJsonValue>(QStringLiteral("View-only users cannot change color presets"), GCI_FORBIDDEN);
    Quillon::SharedCanvas* canvas = sharedCanvas();
    if (!canvas)
        return refused<QJsonValue>(QStringLiteral("Can't find canvas root node"), GCI_INTERNAL_SERVER_ERROR);
    const Quillon::ColorPresetDefaults defaults = Quillon::effectiveColorPresetDefaults();
    Futures::Future<Futures::Unit> committed = [&] {
        Korrin::NodeTransaction transaction(*m_documentConnection);
        // Packs the colours just as addPresetsToTransactions does; the two must keep the same byte
        // layout and count.
        const auto set = [&](const Ostrel::Attribute& attribute, const QList<Ferrow::ColorPMA>& colors) {
            transaction.setVectorAttributeValueImpl(attribute, presetBytes(colors), uint32_t(colors.size()));
        };
        // The note text colours have no server default and stay.
        set(canvas->annotationColorPresets, defaults.annotationColorPresets);
        set(canvas->noteBackgroundColorPresets, defaults.noteBackgroundColorPresets);
        set(canvas->connectorColorPresets, defaults.annotationColorPresets);
        return transaction.commit();
    }();
    return presetsAfter(std::move(committed));
}

// The last step of both preset methods. A failed commit skips the continuation and reaches the
// caller as the error of the returned future.
Futures::Future<QJsonValue> WidgetTreeModel::presetsAfter(Futures::Future<Futures::Unit>&& committed)
{
    // The executor puts the continuation on the main thread, where the canvas is read. The alive
    // test comes first, since sharedCanvas() needs the model.
    const std::weak_ptr<Ostrel::Node> alive = sharedPtr();
    return std::move(committed)
        .via(m_client.mainThreadExecutor())
        .thenValue([this, alive, use = use()](Futures::Unit) -> QJsonValue {
            if (alive.expired())
                throw RestapiError(QStringLiteral("The canvas is gone"), GCI_NOT_FOUND);
            // The canvas is looked up again instead of being carried over from the caller, because
            // it may have been removed while the commit was under way.
            const Quillon::SharedCanvas* canvas = sharedCanvas();
            if (!canvas)
                throw RestapiError(QStringLiteral("The canvas is gone"), GCI_NOT_FOUND);
            return colorPresets(*canvas);
        });
}

} // namespace Calloway
