/*
 * Builds new widgets, uploads and annotations from values that are already parsed, and commits
 * them to the server. Each creator sets up a detached node and hands it to commitAdded, which
 * attaches it under its parent, records it in a transaction and returns a future that yields the
 * node once the server has accepted it. Upload creators go through commitUpload, which first wraps
 * the content in a folder item. Attributes are set before the hand-over, because from then on
 * commitAdded is responsible for the node and deletes it if it cannot be added.
 */
#include "Calloway/models/WidgetTreeModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/RestapiError.h"
#include "Calloway/models/UploadSource.h"
#include "Calloway/models/WidgetJson.h"

#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/NodeTransaction.h"
#include "ferrow/Trace.h"
#include "ostrel/WeakNodePtrT.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/Anchor.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/Folder.h"
#include "quillon/elements/FolderItem.h"
#include "quillon/elements/IPVideoStream.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/PDFAsset.h"
#include "quillon/elements/RdpConnection.h"
#include "quillon/elements/ScreenShareStream.h"
#include "quillon/elements/Table.h"
#include "quillon/elements/VideoAsset.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <vector>

namespace Calloway {

namespace {

// The text is passed as an argument to a fixed format, so a percent sign in it is printed and not
// interpreted.
void debug(const char* line)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug, "%s", line);
}

// Kinds that size themselves to their content take only a size with finite components.
enum class SizeRule { Always, FiniteOnly };

// Sets the geometry shared by the canvas items made here. The item is not attached yet, so its
// attributes are set directly and need no transaction.
void place(Quillon::CanvasItem& item, const Zephrin::Vector2T<float>& location, float scale, float depth,
           const Zephrin::SizeT<float>& size, SizeRule rule, bool pinned)
{
    item.location.set(location, Ostrel::Attribute::EXPLICIT);
    // Under FiniteOnly one bad component drops the whole size: with a width of NaN and a height of
    // 200 neither is set, and the item keeps the size it was constructed with. Always writes
    // whatever it is given.
    if (rule == SizeRule::Always || (std::isfinite(size.width) && std::isfinite(size.height)))
        item.size.set(Zephrin::Vector2T<float>(size.width, size.height), Ostrel::Attribute::EXPLICIT);
    item.scale.setValue(scale);
    item.pinned.setValue(pinned);
    item.depth.setValue(depth);
}

// The position is counted from now: a video created playing plays on from it, not from the clock's epoch.
void startPlaybackClock(Quillon::VideoAsset& video, float seekPosition, Ferrow::TimeStamp now)
{
    // Position and timestamp belong together and must be set as a pair. Both callers pass the
    // client's current server time as now.
    video.seekPosition.setValue(seekPosition);
    video.seekTimestamp.setValue(now);
}

// An empty title is stored as it is. The fallback words used by the uploads go into the folder
// item's name and not into the asset's title.
void setAssetTexts(Quillon::Asset& asset, const QString& title, const QString& fileName)
{
    asset.title.setValue(title);
    asset.originalFilename.setValue(fileName);
}

// Attaches top under the parent and records it in one node transaction, with its content child when
// the yielded element is one, and what `more` adds; yields that element once the server took it. A
// refused element leaves the local copy again without a deletion going out, since the server never had it.
template <typename T>
Futures::Future<T*> commitAdded(Korrin::Element& top, Korrin::Element& parent, T* yielded,
                                const std::function<void(Korrin::NodeTransaction&)>& more = {})
{
    // The connection is taken from the parent, since top is not attached to anything yet.
    const std::shared_ptr<Korrin::DocumentConnection> connection = parent.documentConnection();
    if (!connection) {
        // The caller has given top away, so it has to be freed here when it cannot be attached.
        delete &top;
        return Futures::makeFuture<T*>(
            RestapiError(QStringLiteral("The canvas is not connected"), GCI_INTERNAL_SERVER_ERROR));
    }
    // The transaction lives only inside this lambda, so it is gone before the continuation is set
    // up.
    Futures::Future<Futures::Unit> committed = [&] {
        Korrin::NodeTransaction transaction(*connection);
        parent.addAttribute(&top);
        transaction.addNode(top, parent);
        // This is the upload case, where top is the folder item and yielded is its content. The
        // item is recorded first, so the content's parent is already part of the transaction.
        if (yielded != &top)
            transaction.addNode(*yielded, top);
        // Runs synchronously before the commit, so its writes go to the server along with the new
        // node, and what the callback captured by reference or pointer need only last for this
        // call.
        if (more)
            more(transaction);
        return transaction.commit();
    }();
    // Neither the element nor the replica is held: either may go before the server answers. A node waits
    // in its destructor until no share of its lifetime record is left, so the refused element is deleted
    // through a pointer that holds none.
    const Ostrel::WeakNodePtrT<Korrin::Element> weakTop(&top);
    const std::weak_ptr<Korrin::DocumentConnectionInternal> weakReplica = connection->internal();
    const Ostrel::WeakNodePtrT<T> weakYielded(yielded);
    return std::move(committed).thenTry([weakTop, weakReplica, weakYielded](Futures::Try<Futures::Unit>&& result) -> T* {
        if (result.hasException()) {
            // Null means the element was already removed locally, so there is nothing left to take
            // back.
            if (Korrin::Element* refused = *weakTop) {
                // The lock keeps the replica alive across the deletion, so that raising and
                // lowering the depth reach the same object and stay balanced. If the replica is
                // gone, the element is deleted without it.
                const std::shared_ptr<Korrin::DocumentConnectionInternal> replica = weakReplica.lock();
                if (replica)
                    replica->raiseServerRemovalDepth();
                delete refused;
                if (replica)
                    replica->lowerServerRemovalDepth();
            }
            // The original exception is passed on, so the future's consumer sees why the commit
            // failed.
            std::rethrow_exception(std::move(result).exception().to_exception_ptr());
        }
        // The server may accept an element that has been deleted locally in the meantime; that is
        // reported as an error, so a successful future does not yield null.
        T* element = *weakYielded;
        if (!element)
            throw RestapiError(QStringLiteral("The new widget is gone"), GCI_NOT_FOUND);
        return element;
    });
}

} // namespace

// Wraps content in a new folder item and commits both, yielding the content and not the wrapper.
// The template is defined in this source file, so the upload creators further down can instantiate
// it.
template <typename T>
Futures::Future<T*> WidgetTreeModel::commitUpload(Quillon::Folder& folder, T* content, const QString& base)
{
    auto* item = new Quillon::FolderItem();
    item->initName();
    // The name is chosen while the item is still outside the folder, so the item itself is not
    // among the entries it is compared with.
    item->folderItemName.setValue(makeUniqueUploadName(base, folder));
    // The content gets a fixed name, which is why the upload creators do not call initName on it.
    content->setName("content");
    // The content has to hang under the item before the call, since commitAdded attaches only the
    // item and merely records the content as its child.
    item->addAttribute(content);
    return commitAdded<T>(*item, folder, content);
}

// Builds a note without attaching it. The unique_ptr keeps ownership with the caller until
// createNote takes it, so a note that is dropped before then is simply freed.
std::unique_ptr<Quillon::Note> WidgetTreeModel::makeNote(const Zephrin::Vector2T<float>& location, float scale,
                                                         float depth, const Zephrin::SizeT<float>& size,
                                                         const Ferrow::ColorPMA& backgroundColor, const QString& text,
                                                         const QString& title, bool pinned,
                                                         const std::optional<bool>& autoTextColor,
                                                         const std::optional<Ferrow::ColorPMA>& textColor)
{
    debug("Creating Note widget");
    // Checked before the note is allocated. A colour with automatic colouring left out is
    // accepted, because the missing value counts as false here.
    if (textColor && autoTextColor.value_or(false))
        throw RestapiError(QStringLiteral("Can't set color when text color selection is automatic"), GCI_CONFLICT);
    auto note = std::make_unique<Quillon::Note>();
    note->initName();
    place(*note, location, scale, depth, size, SizeRule::Always, pinned);
    note->backgroundColor.setValue(backgroundColor);
    note->text.setValue(text);
    note->title.setValue(title);
    // An explicit colour turns automatic colouring off, so the two attributes do not contradict
    // each other.
    if (textColor) {
        note->autoTextColor.setValue(false);
        note->textColor.setValue(*textColor);
    }
    return note;
}

Futures::Future<Quillon::Note*> WidgetTreeModel::createNote(Korrin::Element& parent, std::unique_ptr<Quillon::Note> note)
{
    // Ownership passes to commitAdded, which deletes the note if the canvas is not connected or
    // the server refuses it.
    Quillon::Note* made = note.release();
    return commitAdded(*made, parent, made);
}

// The size is always written here, as for notes; the other widgets in this file take it only when
// it is finite.
Futures::Future<Quillon::Browser*> WidgetTreeModel::createBrowser(Korrin::Element& parent,
                                                                  const Zephrin::Vector2T<float>& location, float scale,
                                                                  float depth, const Zephrin::SizeT<float>& size,
                                                                  const QString& url, bool pinned, bool transparentMode)
{
    debug("Creating Browser widget");
    auto* browser = new Quillon::Browser();
    browser->initName();
    place(*browser, location, scale, depth, size, SizeRule::Always, pinned);
    browser->source.setValue(url);
    browser->transparentMode.setValue(transparentMode);
    return commitAdded(*browser, parent, browser);
}

// Adds an anchor and enters its id in the canvas's anchor list within the same transaction, so a
// commit carries both or neither.
Futures::Future<Quillon::Anchor*> WidgetTreeModel::createAnchor(Korrin::Element& parent,
                                                                const Zephrin::Vector2T<float>& location, float scale,
                                                                float depth, const Zephrin::SizeT<float>& size,
                                                                const QString& name, bool pinned)
{
    debug("Creating Anchor");
    // The id list is an attribute of SharedCanvas, so no other parent will do. The test comes
    // before the allocation, so the throw leaves no node behind.
    auto* canvas = dynamic_cast<Quillon::SharedCanvas*>(&parent);
    if (!canvas)
        throw RestapiError(QStringLiteral("Anchor parent is not a SharedCanvas widget"), GCI_INTERNAL_SERVER_ERROR);
    auto* anchor = new Quillon::Anchor();
    anchor->initName();
    place(*anchor, location, scale, depth, size, SizeRule::FiniteOnly, pinned);
    anchor->anchorName.setValue(name);
    // This is a separate number stored in the anchor and in the canvas list; the node's own name
    // comes from initName.
    const long id = long(Ostrel::Node::generateId());
    anchor->anchorId.setValue(id);
    // Entries of 0 stand for no anchor: they are dropped as the list grows.
    std::vector<long> ids;
    for (const long existing : canvas->anchorIds.values()) {
        if (existing != 0)
            ids.push_back(existing);
    }
    // The new id goes last, so the existing order is kept: a list of 7, 0, 9 with a new id of 12
    // becomes 7, 9, 12.
    ids.push_back(id);
    // QByteArray copies the data, so it does not depend on the vector. Its length is in bytes
    // while count is in entries: three ids make 24 bytes where long has 8.
    const QByteArray bytes(reinterpret_cast<const char*>(ids.data()), int(ids.size() * sizeof(long)));
    // The local list is not changed beforehand; the new value is handed to the transaction. The
    // bare canvas pointer is enough because commitAdded runs the callback before it returns.
    return commitAdded(*anchor, parent, anchor, [canvas, bytes, count = uint32_t(ids.size())](Korrin::NodeTransaction& t) {
        t.setVectorAttributeValueImpl(canvas->anchorIds, bytes, count);
    });
}

Futures::Future<Quillon::ScreenShareStream*> WidgetTreeModel::createVideoInputWidget(
    Korrin::Element& parent, const Zephrin::Vector2T<float>& location, float scale, float depth,
    const Zephrin::SizeT<float>& size, const QString& source, const QString& title, const QString& hostId, bool pinned)
{
    debug("Creating VideoInput");
    auto* stream = new Quillon::ScreenShareStream();
    stream->initName();
    place(*stream, location, scale, depth, size, SizeRule::FiniteOnly, pinned);
    stream->source.setValue(source);
    // The title is written even when it is empty, unlike for IP video and RDP, where an empty
    // title leaves the attribute untouched.
    stream->title.setValue(title);
    stream->hostSite.setValue(hostId);
    return commitAdded(*stream, parent, stream);
}

Futures::Future<Quillon::IPVideoStream*> WidgetTreeModel::createIpVideo(Korrin::Element& parent,
                                                                        const Zephrin::Vector2T<float>& location,
                                                                        float scale, float depth,
                                                                        const Zephrin::SizeT<float>& size,
                                                                        const QString& source, const QString& title,
                                                                        bool pinned)
{
    debug("Creating IpVideo");
    auto* stream = new Quillon::IPVideoStream();
    stream->initName();
    place(*stream, location, scale, depth, size, SizeRule::FiniteOnly, pinned);
    stream->source.setValue(source);
    // An empty title counts as not given, so the stream keeps the title it was constructed with.
    if (!title.isEmpty())
        stream->title.setValue(title);
    return commitAdded(*stream, parent, stream);
}

Futures::Future<Quillon::RdpConnection*> WidgetTreeModel::createRdpConnection(
    Korrin::Element& parent, const Zephrin::Vector2T<float>& location, float scale, float depth,
    const Zephrin::SizeT<float>& size, const QString& connectionName, const QString& title, bool pinned)
{
    debug("Creating RdpConnection");
    auto* rdp = new Quillon::RdpConnection();
    rdp->initName();
    place(*rdp, location, scale, depth, size, SizeRule::FiniteOnly, pinned);
    rdp->connectionName.setValue(connectionName);
    // Same rule as for IP video: an empty title does not overwrite the initial one.
    if (!title.isEmpty())
        rdp->title.setValue(title);
    return commitAdded(*rdp, parent, rdp);
}

Futures::Future<Quillon::Table*> WidgetTreeModel::createTable(Korrin::Element& parent,
                                                              const Zephrin::Vector2T<float>& location, float scale,
                                                              float depth, const Zephrin::SizeT<float>& size,
                                                              const QString& title, const Zephrin::SizeT<int>& gridSize,
                                                              bool pinned)
{
    debug("Creating Table widget");
    // The grid size is fixed at construction, so createCells can work from it without an argument.
    auto* table = new Quillon::Table(gridSize);
    table->initName();
    place(*table, location, scale, depth, size, SizeRule::FiniteOnly, pinned);
    table->title.setValue(title);
    // The cells are made while the table is still detached, so they are in place when commitAdded
    // attaches and records it.
    table->createCells();
    return commitAdded(*table, parent, table);
}

Futures::Future<Quillon::ImageAsset*> WidgetTreeModel::createImageAsset(Korrin::Element& parent,
                                                                        const Zephrin::Vector2T<float>& location,
                                                                        float scale, float depth,
                                                                        const Zephrin::SizeT<float>& size,
                                                                        const UploadSource& source, const QString& title,
                                                                        const QString& fileName, bool pinned)
{
    debug("Creating Image widget");
    auto* image = new Quillon::ImageAsset();
    image->initName();
    place(*image, location, scale, depth, size, SizeRule::FiniteOnly, pinned);
    setAssetTexts(*image, title, fileName);
    // The source is set before the hand-over, so the image is not committed without it.
    setSource(image->source, source);
    return commitAdded(*image, parent, image);
}

Futures::Future<Quillon::PDFAsset*> WidgetTreeModel::createPDFAsset(Korrin::Element& parent,
                                                                    const Zephrin::Vector2T<float>& location,
                                                                    float scale, float depth,
                                                                    const Zephrin::SizeT<float>& size,
                                                                    const UploadSource& source, const QString& title,
                                                                    const QString& fileName, float index, bool pinned)
{
    debug("Creating Pdf widget");
    auto* pdf = new Quillon::PDFAsset();
    pdf->initName();
    place(*pdf, location, scale, depth, size, SizeRule::FiniteOnly, pinned);
    setAssetTexts(*pdf, title, fileName);
    // The index is a float here and is passed on unchanged; its range is not checked at this
    // point.
    pdf->index.setValue(index);
    setSource(pdf->source, source);
    return commitAdded(*pdf, parent, pdf);
}

Futures::Future<Quillon::VideoAsset*> WidgetTreeModel::createVideoAsset(
    Korrin::Element& parent, const Zephrin::Vector2T<float>& location, float scale, float depth,
    const Zephrin::SizeT<float>& size, const UploadSource& source, const QString& title, const QString& fileName,
    Quillon::PlaybackState state, float seekPosition, bool pinned)
{
    debug("Creating Video widget");
    auto* video = new Quillon::VideoAsset();
    video->initName();
    place(*video, location, scale, depth, size, SizeRule::FiniteOnly, pinned);
    setAssetTexts(*video, title, fileName);
    video->playbackState.setValue(state);
    // The stamp is the server's time and not this machine's clock, so a difference between the two
    // does not shift the playback position.
    startPlaybackClock(*video, seekPosition, m_client.currentServerTime());
    setSource(video->source, source);
    return commitAdded(*video, parent, video);
}

// Makes a note as folder content. Unlike makeNote it takes no text colour settings, so those
// attributes keep their initial values.
Futures::Future<Quillon::Note*> WidgetTreeModel::createNoteUpload(Quillon::Folder& folder,
                                                                  const Zephrin::Vector2T<float>& location, float scale,
                                                                  float depth, const Zephrin::SizeT<float>& size,
                                                                  const Ferrow::ColorPMA& backgroundColor,
                                                                  const QString& text, const QString& title, bool pinned)
{
    debug("Creating Note upload");
    auto* note = new Quillon::Note();
    place(*note, location, scale, depth, size, SizeRule::Always, pinned);
    note->backgroundColor.setValue(backgroundColor);
    note->text.setValue(text);
    note->title.setValue(title);
    // The folder item needs a name even for an untitled note, so a generic word stands in. It is
    // only the base; makeUniqueUploadName derives the final name from it.
    return commitUpload(folder, note, title.isEmpty() ? QStringLiteral("Note") : title);
}

Futures::Future<Quillon::ImageAsset*> WidgetTreeModel::createImageAssetUpload(
    Quillon::Folder& folder, const Zephrin::Vector2T<float>& location, float scale, float depth,
    const Zephrin::SizeT<float>& size, const UploadSource& source, const QString& title, const QString& fileName,
    bool pinned)
{
    // From here on the steps mirror createImageAsset, apart from the missing initName and the
    // commit through a folder item.
    debug("Creating Image upload");
    auto* image = new Quillon::ImageAsset();
    place(*image, location, scale, depth, size, SizeRule::FiniteOnly, pinned);
    setAssetTexts(*image, title, fileName);
    setSource(image->source, source);
    return commitUpload(folder, image, title.isEmpty() ? QStringLiteral("Image") : title);
}

Futures::Future<Quillon::VideoAsset*> WidgetTreeModel::createVideoAssetUpload(
    Quillon::Folder& folder, const Zephrin::Vector2T<float>& location, float scale, float depth,
    const Zephrin::SizeT<float>& size, const UploadSource& source, const QString& title, const QString& fileName,
    Quillon::PlaybackState state, float seekPosition, bool pinned)
{
    debug("Creating Video upload");
    auto* video = new Quillon::VideoAsset();
    place(*video, location, scale, depth, size, SizeRule::FiniteOnly, pinned);
    setAssetTexts(*video, title, fileName);
    video->playbackState.setValue(state);
    // An uploaded video gets its clock stamped as well, when it is created and not when it is
    // later placed on a canvas.
    startPlaybackClock(*video, seekPosition, m_client.currentServerTime());
    setSource(video->source, source);
    return commitUpload(folder, video, title.isEmpty() ? QStringLiteral("Video") : title);
}

Futures::Future<Quillon::PDFAsset*> WidgetTreeModel::createPDFAssetUpload(
    Quillon::Folder& folder, const Zephrin::Vector2T<float>& location, float scale, float depth,
    const Zephrin::SizeT<float>& size, const UploadSource& source, const QString& title, const QString& fileName,
    float index, bool pinned)
{
    debug("Creating Pdf upload");
    auto* pdf = new Quillon::PDFAsset();
    place(*pdf, location, scale, depth, size, SizeRule::FiniteOnly, pinned);
    setAssetTexts(*pdf, title, fileName);
    pdf->index.setValue(index);
    setSource(pdf->source, source);
    // The yielded node is the PDF itself; its folder item can be reached as its parent.
    return commitUpload(folder, pdf, title.isEmpty() ? QStringLiteral("PDF") : title);
}

// Stores a file as a plain Asset, without the attributes that the image, video and PDF classes
// add. Geometry, texts and source are set as for those.
Futures::Future<Quillon::Asset*> WidgetTreeModel::createGenericAssetUpload(
    Quillon::Folder& folder, const Zephrin::Vector2T<float>& location, float scale, float depth,
    const Zephrin::SizeT<float>& size, const UploadSource& source, const QString& title, const QString& fileName,
    bool pinned)
{
    auto* asset = new Quillon::Asset();
    place(*asset, location, scale, depth, size, SizeRule::FiniteOnly, pinned);
    setAssetTexts(*asset, title, fileName);
    setSource(asset->source, source);
    return commitUpload(folder, asset, title.isEmpty() ? QStringLiteral("Asset") : title);
}

// Adds a stroke to an element and places it above the strokes already there. The parent need not
// be a canvas item; for any other element the depth is simply 1.
Futures::Future<Quillon::Annotation*> WidgetTreeModel::createAnnotation(Korrin::Element& parent, const QString& points,
                                                                        const Ferrow::ColorPMA& lineColor,
                                                                        const std::optional<int>& page)
{
    debug("Creating Annotation node");
    auto* annotation = new Quillon::Annotation();
    annotation->initName();
    annotation->points.replaceAll(decodeAnnotationPoints(points));
    annotation->lineColor.setValue(lineColor);
    // Without a page the attribute keeps its initial value, so callers leave the optional empty
    // for parents that have no pages.
    if (page)
        annotation->annotationPage.setValue(*page);
    // Above the parent's other strokes.
    float depth = 1.0f;
    if (dynamic_cast<const Quillon::CanvasItem*>(&parent)) {
        // Starting at 0 means a parent without strokes, or with only negative depths, gives a
        // depth of 1. With strokes at 1 and 2.5 the new one gets 3.5.
        float highest = 0.0f;
        // Only direct children are looked at, and strokes of all pages count together, whatever
        // page the new one is for.
        for (const Ostrel::Attribute* child : parent.attributes()) {
            if (const auto* stroke = dynamic_cast<const Quillon::Annotation*>(child))
                highest = std::max(highest, stroke->depth.value());
        }
        depth = 1.0f + highest;
    }
    // The depth comes from the local tree at this moment, so it must be worked out before the
    // annotation itself is attached.
    annotation->depth.setValue(depth);
    return commitAdded(*annotation, parent, annotation);
}

} // namespace Calloway
