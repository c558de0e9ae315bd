/*
 * Turns a request under /canvases into the ApiCall that answers it, or into an error.
 * Dispatcher::canvases chooses by HTTP method, the function for that method chooses by path depth
 * and then by segment, and doc or elem fills in the call, which act or run turns into a route.
 * Segments count from 1: in /canvases/c1/notes/n7 the canvas id is seg(2), the kind seg(3) and the
 * element id seg(4), at depth 4. Ordinary element kinds are looked up in kWidgetKinds, while fixed
 * names such as background or shared-canvas are tested by hand. Annotation requests of all four
 * methods end in annotationCall.
 */
#include "restapi_frontend/RouteDispatcher_p.h"

#include "interop/Format.h"
#include "restapi_frontend/Routes_p.h"

#include <array>

// The routes under /canvases: the canvases, their elements and the annotations on them.
namespace Gantry::Routes::detail {

// Refuses a path whose depth is served but whose segment or property is not known. A depth the
// method does not serve goes to wrongUrl instead.
FrontendError bad(std::string_view pattern, std::initializer_list<FormatArg> args)
{
    return FrontendError{K::BadRequest, Format::formatAndEscape(pattern, args)};
}

// Makes the route without a request line, for instance for kinds whose table text is empty, or
// after annotation has already logged. The handler is converted to its base pointer first, because
// Route is built from that type.
Mux::Route run(ApiCall call)
{
    return std::unique_ptr<RequestHandler>(std::make_unique<ApiHandler>(std::move(call)));
}

// Fills in a call on a whole document. Fields not set here keep the defaults of ApiCall, so a
// caller that needs another writer or body changes the returned call before handing it to act or
// run.
ApiCall doc(Op op, P parser, FxDocumentType type, std::string id, Q q, std::string fixed, S sub)
{
    ApiCall c;
    c.op = op;
    c.parser = parser;
    c.docType = type;
    c.docId = std::move(id);
    c.queryMode = q;
    c.fixedQuery = std::move(fixed);
    c.sub = sub;
    return c;
}

// Extends a document call with the element it is about. GET /canvases/c1/notes/n7 gives docId
// "c1", elementType GCI_NOTE_WIDGET and elementId "n7"; listing and creating pass an empty id, as
// there is no single existing element to name.
ApiCall elem(Op op, P parser, FxDocumentType type, std::string docId, FxElementType kind, std::string id, Q q,
             std::string fixed, S sub)
{
    ApiCall c = doc(op, parser, type, std::move(docId), q, std::move(fixed), sub);
    c.elementType = kind;
    c.elementId = std::move(id);
    return c;
}

// One row for each path segment that stands for an element kind; the method functions read their
// texts and flags from here. An empty text is a case of its own: without a list, item or display
// text the call goes to run instead of act, as happens for connectors. The row for widgets has
// every flag off, so elements can be listed and fetched through it, but creating, patching,
// deleting and annotating under that name are refused. The array size must grow with the rows,
// since a size too large would add blank rows at the end.
constexpr std::array<WidgetKind, 12> kWidgetKinds{{
    {"notes", GCI_NOTE_WIDGET, "Note", "Requested to get the list of Notes inside canvas ID %v\n",
     "Requested to get info about Note %v inside canvas ID %v", false, false, true, true},
    {"images", GCI_IMAGE_WIDGET, "Image", "Requested to get the list of Images inside canvas ID %v",
     "Requested to get info about Image %v inside canvas ID %v", true, true, true, true},
    {"browsers", GCI_BROWSER_WIDGET, "Browser", "Requested to get the list of Browsers inside canvas ID %v\n",
     "Requested to get info about Browser %v insider canvas ID %v", false, false, true, true},
    {"videos", GCI_VIDEO_WIDGET, "Video", "Requested to get the list of Videos inside canvas ID %v\n",
     "Requested to get info about Video %v insider canvas ID %v", true, true, true, true},
    {"pdfs", GCI_PDF_WIDGET, "Pdf", "Requested to get the list of Pdfs inside canvas ID %v\n",
     "Requested to get info about Pdf %v insider canvas ID %v", true, true, true, true},
    {"anchors", GCI_ANCHOR_WIDGET, "Anchor", "Requested to get the list of Anchors inside canvas ID %v\n",
     "Requested to get info about Anchor %v insider canvas ID %v", false, false, true, true},
    {"video-inputs", GCI_VIDEO_INPUT_WIDGET, "Video Input",
     "Requested to get the list of Video Inputs inside canvas ID %v\n", "Requested to get Video Input %v inside canvas ID %v\n",
     false, false, true, true},
    {"ip-videos", GCI_IP_VIDEO_WIDGET, "IP Video", "Requested to get the list of IP Videos inside canvas ID %v\n",
     "Requested to get IP Video %v inside canvas ID %v\n", false, false, true, true},
    {"rdp-connections", GCI_RDP_WIDGET, "RDP Connection",
     "Requested to get the list of RDP Connections inside canvas ID %v\n",
     "Requested to get RDP Connection %v inside canvas ID %v\n", false, false, true, true},
    {"tables", GCI_TABLE_WIDGET, "Table", "Requested to get the list of Tables inside canvas ID %v\n",
     "Requested to get Table %v inside canvas ID %v", false, false, true, true},
    {"connectors", GCI_CONNECTOR, "", "", "", false, false, true, false},
    {"widgets", GCI_ANY_WIDGET, "", "Requested to get the list of widgets inside canvas ID %v",
     "Requested to get info about widget %v inside canvas ID %v", false, false, false, false},
}};

// Finds the row by exact, case-sensitive match, so "Notes" finds nothing. The pointer refers to
// the constant table and stays valid; it is null for an unknown segment. Names such as background,
// uploads-folder and shared-canvas have no row, which is why callers test for them before they
// come here.
const WidgetKind* widgetKind(std::string_view segment)
{
    for (const auto& k : kWidgetKinds)
        if (k.segment == segment)
            return &k;
    return nullptr;
}

// An unknown segment simply counts as not annotatable, so annotation gives the same refusal for a
// misspelt kind as for a known kind that takes no annotations.
bool annotatable(std::string_view segment)
{
    const WidgetKind* k = widgetKind(segment);
    return k && k->annotations;
}


Mux::Route Dispatcher::canvases()
{
    // The deepest path served is /canvases/c1/notes/n7/annotations/a3, at depth 6.
    if (depth >= 7)
        return wrongUrl();
    // At depth 1 there is no second segment to read, so the canvas id stays empty; the functions
    // below use it from depth 2 on.
    const std::string c = depth >= 2 ? seg(2) : std::string();
    if (method == "GET")
        return canvasGet(c);
    if (method == "POST")
        return canvasPost(c);
    if (method == "PATCH")
        return canvasPatch(c);
    // DELETE is not tested for: it is what remains once the other three methods are ruled out.
    // This relies on the rule stated at dispatch that no fifth method gets here.
    return canvasDelete(c);
}

Mux::Route Dispatcher::canvasGet(const std::string& c)
{
    // Each case returns on all its paths, so no depth falls through into the next one, and the
    // wrongUrl after the switch is left for depths without a case.
    switch (depth) {
    case 1:
        return act("Requested get the list of canvases on the server", {},
                   doc(Op::GetDocumentList, P::Query, GCI_CANVAS, "", Q::RawAnd, "action=info", S::Query));
    case 2:
        return act("Requested to get info about single canvas ID %v", {c},
                   doc(Op::GetDocument, P::Query, GCI_CANVAS, c, Q::RawAnd, "action=info", S::Query));
    // The fixed names are tried first and the table last; in the other order they would be refused
    // as unknown object types, having no row there.
    case 3: {
        const std::string& r3 = seg(3);
        if (r3 == "preview") {
            // The preview differs from the plain info request in its action and in its writer,
            // which is switched to Download after doc has built the call.
            ApiCall call = doc(Op::GetDocument, P::Query, GCI_CANVAS, c, Q::RawAnd, "action=preview", S::Query);
            call.writer = ApiCall::Writer::Download;
            return act("Requested to get canvas ID %v preview", {c}, std::move(call));
        }
        // Permissions are a document type of their own, addressed by the id of the canvas they
        // belong to. canvasPost uses the same pair to set them.
        if (r3 == "permissions")
            return act("Requested to get permissions on canvas ID %v", {c},
                       doc(Op::GetDocument, P::Query, GCI_CANVAS_PERMISSIONS, c, Q::Fixed, "action=permissions", S::Query));
        if (r3 == "color-presets")
            return act("Requested to get color presets for qv-canvas ID %v", {c},
                       doc(Op::GetDocument, P::Body, GCI_CANVAS, c, Q::Fixed, "action=color-presets", S::False));
        // A canvas background has no id in the path, so the constant "background" stands in as
        // element id, here and in canvasPatch.
        if (r3 == "background")
            return run(elem(Op::GetElement, P::Query, GCI_CANVAS, c, GCI_CANVAS_BACKGROUND, "background", Q::Raw, "", S::Query));
        if (r3 == "uploads-folder")
            return act("Requested to get the list of uploads inside canvas ID %v", {c},
                       elem(Op::GetElementList, P::Query, GCI_CANVAS, c, GCI_UPLOAD, "", Q::Raw, "", S::Query));
        const WidgetKind* k = widgetKind(r3);
        if (!k)
            return bad("Unknown object type %v", {r3});
        ApiCall call = elem(Op::GetElementList, P::Query, GCI_CANVAS, c, k->type, "", Q::Raw, "", S::Query);
        // Connectors have no list text and are answered without a request line.
        if (k->listLine.empty())
            return run(std::move(call));
        return act(k->listLine, {c}, std::move(call));
    }
    case 4: {
        const std::string& r3 = seg(3);
        // The shared canvas has no widget id in its path, so everything after it sits one segment
        // earlier than for a widget: "annotations" is seg(4) instead of seg(5), and the annotation
        // id seg(5) instead of seg(6). Hence its own test in both case 4 and case 5.
        if (r3 == "shared-canvas") {
            if (seg(4) != "annotations")
                return bad("Unknown shared-canvas property %v", {seg(4)});
            return sharedAnnotation('l', c, "");
        }
        const WidgetKind* k = widgetKind(r3);
        if (!k)
            return bad("Unknown object type %v", {r3});
        ApiCall call = elem(Op::GetElement, P::Query, GCI_CANVAS, c, k->type, seg(4), Q::Raw, "", S::Query);
        if (k->itemLine.empty())
            return run(std::move(call));
        // The item texts name the element before the canvas, so the arguments go in that order,
        // the reverse of the path.
        return act(k->itemLine, {seg(4), c}, std::move(call));
    }
    case 5: {
        const std::string& r3 = seg(3);
        const std::string& r5 = seg(5);
        if (r3 == "shared-canvas") {
            if (seg(4) != "annotations")
                return bad("Unknown shared-canvas property %v", {seg(4)});
            return sharedAnnotation('g', c, r5);
        }
        // Tested ahead of the kinds, because annotations can hang on many of them; annotation
        // itself refuses the parents that take none. The empty last argument means there is no
        // annotation id in a list request.
        if (r5 == "annotations")
            return annotation('l', c, r3, seg(4), "");
        if (r3 == "images" || r3 == "videos" || r3 == "pdfs") {
            if (r5 != "download")
                return bad("Unknown property %v Did you mean download?", {r5});
            // The table lookup is used without a null test, which holds only while images, videos
            // and pdfs each keep their row. Renaming one of these segments in the table means
            // changing the condition above as well.
            ApiCall call = elem(Op::GetAsset, P::Query, GCI_CANVAS, c, widgetKind(r3)->type, seg(4), Q::Raw, "", S::None);
            call.writer = ApiCall::Writer::Download;
            return act("Requested to download asset %v inside canvas ID %v", {seg(4), c}, std::move(call));
        }
        if (r3 == "tables") {
            if (r5 != "cells")
                return bad("Unknown property %v Did you mean cells?", {r5});
            return act("Requested to get the list of Table Cells inside canvas ID %v\n", {c},
                       elem(Op::GetElementList, P::Query, GCI_CANVAS, c, GCI_TABLE_CELL, "", Q::Raw, "", S::Query));
        }
        // Kinds are not looked up at this point, so an unknown kind gets this answer too.
        return bad("Object type %v doesn't have property %v", {r3, r5});
    }
    case 6:
        if (seg(5) != "annotations")
            return bad("Unknown property %v", {seg(5)});
        return annotation('g', c, seg(3), seg(4), seg(6));
    }
    return wrongUrl();
}

Mux::Route Dispatcher::canvasPost(const std::string& c)
{
    switch (depth) {
    case 1:
        // A new canvas has no id yet, so the document id is left empty.
        return run(doc(Op::CreateDocument, P::Body, GCI_CANVAS, "", Q::Raw, "", S::None));
    case 3: {
        const std::string& r3 = seg(3);
        // One action on a whole canvas: the last path segment, the request line, the query that
        // selects the action and the document type it is sent to.
        struct Set
        {
            std::string_view segment, line, action;
            FxDocumentType type;
            bool emptyBody;
        };
        static constexpr std::array<Set, 5> sets{{
            {"copy", "Requested to copy canvas ID %v", "action=copy", GCI_CANVAS, false},
            {"move", "Requested to move canvas ID %v", "action=move", GCI_CANVAS, false},
            {"save", "Requested to save demo state of canvas ID %v", "action=savedemo", GCI_CANVAS, true},
            {"restore", "Requested to reset demo state of canvas ID %v", "action=restoredemo", GCI_CANVAS, true},
            {"permissions", "Requested to set permissions on canvas ID %v", "action=permissions", GCI_CANVAS_PERMISSIONS, false},
        }};
        for (const auto& s : sets) {
            if (r3 != s.segment)
                continue;
            // save and restore need nothing from the client's body: they are parsed from the query
            // and sent with Body::Empty. copy, move and permissions have emptyBody off and parse
            // the body. Both places test the same flag, so a new row sets parser and body
            // together.
            ApiCall call = doc(Op::SetDocument, s.emptyBody ? P::Query : P::Body, s.type, c, Q::Fixed,
                               std::string(s.action), S::None);
            if (s.emptyBody)
                call.body = ApiCall::Body::Empty;
            return act(s.line, {c}, std::move(call));
        }
        // Backgrounds and uploads arrive as multipart without a table row to say so. The id is
        // empty here, unlike in the GET and PATCH of the background, because the element is being
        // created.
        if (r3 == "background")
            return run(elem(Op::CreateElement, P::Multipart, GCI_CANVAS, c, GCI_CANVAS_BACKGROUND, "", Q::Raw, "", S::None));
        if (r3 == "uploads-folder")
            return run(elem(Op::CreateElement, P::Multipart, GCI_CANVAS, c, GCI_UPLOAD, "", Q::Raw, "", S::None));
        const WidgetKind* k = widgetKind(r3);
        // The row for widgets is found but fails on changes: a new element must name its concrete
        // kind.
        if (!k || !k->changes)
            return bad("Unknown object type %v", {r3});
        // The upload flag of the row decides whether the new element is read as multipart or as a
        // plain body.
        ApiCall call = elem(Op::CreateElement, k->upload ? P::Multipart : P::Body, GCI_CANVAS, c, k->type, "", Q::Raw,
                            "", S::None);
        if (k->display.empty())
            return run(std::move(call));
        return act("Requested to create " + std::string(k->display) + " inside canvas ID %v", {c}, std::move(call));
    }
    case 4: {
        const std::string& r3 = seg(3);
        // Cloning is the one change that goes through the general widgets name. It is a
        // CreateElement of type GCI_ANY_WIDGET, as the path does not tell which kind is being
        // cloned.
        if (r3 == "widgets") {
            if (seg(4) != "clone")
                return bad("Unknown action %v for widgets", {seg(4)});
            return act("Requested to clone widget into canvas ID %v", {c},
                       elem(Op::CreateElement, P::Body, GCI_CANVAS, c, GCI_ANY_WIDGET, "", Q::Raw, "", S::None));
        }
        if (r3 == "shared-canvas") {
            if (seg(4) != "annotations")
                return bad("Unknown shared-canvas property %v", {seg(4)});
            return sharedAnnotation('c', c, "");
        }
        return bad("Unknown object type %v", {r3});
    }
    case 5:
        // Creating an annotation is the only POST at this depth. The parent kind is not checked
        // here but in annotation.
        if (seg(5) != "annotations")
            return bad("Unknown property %v", {seg(5)});
        return annotation('c', c, seg(3), seg(4), "");
    }
    return wrongUrl();
}

Mux::Route Dispatcher::canvasPatch(const std::string& c)
{
    switch (depth) {
    case 2:
        // A PATCH on the canvas itself can only rename it, because the action is fixed here and
        // not read from the request.
        return act("Requested to rename canvas ID %v", {c},
                   doc(Op::SetDocument, P::Body, GCI_CANVAS, c, Q::Fixed, "action=rename", S::None));
    case 3:
        if (seg(3) == "background")
            return run(elem(Op::SetElement, P::Body, GCI_CANVAS, c, GCI_CANVAS_BACKGROUND, "background", Q::Raw, "", S::None));
        if (seg(3) == "color-presets")
            return act("Requested to patch qv-canvas %v color presets", {c},
                       doc(Op::SetDocument, P::Body, GCI_CANVAS, c, Q::Fixed, "action=color-presets", S::None));
        return bad("Unknown action %v", {seg(3)});
    case 4: {
        const WidgetKind* k = widgetKind(seg(3));
        // For the general widgets name this refuses the change although GET accepts the same path;
        // a patch must use the concrete kind, and so must canvasDelete.
        if (!k || !k->changes)
            return bad("Unknown object type %v", {seg(3)});
        ApiCall call = elem(Op::SetElement, P::Body, GCI_CANVAS, c, k->type, seg(4), Q::Raw, "", S::None);
        if (k->display.empty())
            return run(std::move(call));
        return act("Requested to patch " + std::string(k->display) + " %v inside canvas ID %v", {seg(4), c}, std::move(call));
    }
    case 5:
        // At this depth only an annotation of the shared canvas can be patched, with its id in
        // seg(5). Annotations on widgets have one segment more and are handled in case 6.
        if (seg(3) == "shared-canvas") {
            if (seg(4) != "annotations")
                return bad("Unknown shared-canvas property %v", {seg(4)});
            return sharedAnnotation('p', c, seg(5));
        }
        return bad("Object type %v doesn't have property %v", {seg(3), seg(5)});
    case 6:
        if (seg(5) != "annotations")
            return bad("Unknown property %v", {seg(5)});
        return annotation('p', c, seg(3), seg(4), seg(6));
    }
    return wrongUrl();
}

Mux::Route Dispatcher::canvasDelete(const std::string& c)
{
    // There is no case for depth 3, so a DELETE of /canvases/c1/background ends in wrongUrl.
    switch (depth) {
    case 2:
        return act("Requested to delete canvas ID %v", {c},
                   doc(Op::DeleteDocument, P::Query, GCI_CANVAS, c, Q::Raw, "", S::None));
    case 4: {
        const WidgetKind* k = widgetKind(seg(3));
        if (!k || !k->changes)
            return bad("Unknown object type %v", {seg(3)});
        ApiCall call = elem(Op::DeleteElement, P::Query, GCI_CANVAS, c, k->type, seg(4), Q::Raw, "", S::None);
        if (k->display.empty())
            return run(std::move(call));
        return act("Requested to delete " + std::string(k->display) + " %v inside canvas ID %v", {seg(4), c}, std::move(call));
    }
    case 5:
        if (seg(3) == "shared-canvas") {
            if (seg(4) != "annotations")
                return bad("Unknown shared-canvas property %v", {seg(4)});
            return sharedAnnotation('d', c, seg(5));
        }
        return bad("Object type %v doesn't have property %v", {seg(3), seg(5)});
    case 6:
        if (seg(5) != "annotations")
            return bad("Unknown property %v", {seg(5)});
        return annotation('d', c, seg(3), seg(4), seg(6));
    }
    return wrongUrl();
}

// Translates the request letter into operation, parser and sub: l lists, g gets, c creates, p
// patches, and anything else deletes. The starting values are those of a list, and each case
// changes only what differs. For l and c the id a is empty. The parent goes in the query and not
// in the element id, which belongs to the annotation.
ApiCall annotationCall(char what, const std::string& c, const std::string& a, std::string parentQuery)
{
    Op op = Op::GetElementList;
    P parser = P::Query;
    S sub = S::None;
    switch (what) {
    case 'l': sub = S::Query; break;
    case 'g': op = Op::GetElement; sub = S::Query; break;
    case 'c': op = Op::CreateElement; parser = P::Body; break;
    case 'p': op = Op::SetElement; parser = P::Body; break;
    default: op = Op::DeleteElement; break;
    }
    return elem(op, parser, GCI_CANVAS, c, GCI_ANNOTATION, a, Q::Parent, std::move(parentQuery), sub);
}

Mux::Route Dispatcher::annotation(char what, const std::string& c, const std::string& parent, const std::string& pid,
                                  const std::string& a)
{
    // Logged ahead of the check on the parent kind, so refused requests leave a line too. The
    // letter d has no case and falls to default, as in annotationCall.
    switch (what) {
    case 'l': log.LogDebug("Requested to list Annotations on %v/%v inside canvas ID %v", {parent, pid, c}); break;
    case 'g': log.LogDebug("Requested to get Annotation %v on %v/%v inside canvas ID %v", {a, parent, pid, c}); break;
    case 'c': log.LogDebug("Requested to create Annotation on %v/%v inside canvas ID %v", {parent, pid, c}); break;
    case 'p': log.LogDebug("Requested to patch Annotation %v on %v/%v inside canvas ID %v", {a, parent, pid, c}); break;
    default: log.LogDebug("Requested to delete Annotation %v on %v/%v inside canvas ID %v", {a, parent, pid, c}); break;
    }
    if (!annotatable(parent)) {
        switch (what) {
        case 'c': return bad("annotations cannot be created on widget type %v", {parent});
        case 'p': return bad("annotations cannot be patched on widget type %v", {parent});
        case 'd': return bad("annotations cannot be deleted on widget type %v", {parent});
        default: return bad("annotations cannot be queried on widget type %v", {parent});
        }
    }
    // mergeParentContext takes the parent's id before its type, the opposite of the order in this
    // function's own parameters. Both are strings, so the compiler would not notice a swap.
    return run(annotationCall(what, c, a, mergeParentContext("", pid, parent, false)));
}

// Does not ask annotatable, which would refuse "shared-canvas" for want of a table row. The parent
// is given by type and flag alone, with an empty id.
Mux::Route Dispatcher::sharedAnnotation(char what, const std::string& c, const std::string& a)
{
    switch (what) {
    case 'l': log.LogDebug("Requested to list Annotations on SharedCanvas inside canvas ID %v", {c}); break;
    case 'g': log.LogDebug("Requested to get Annotation %v on SharedCanvas inside canvas ID %v", {a, c}); break;
    case 'c': log.LogDebug("Requested to create Annotation on SharedCanvas inside canvas ID %v", {c}); break;
    case 'p': log.LogDebug("Requested to patch Annotation %v on SharedCanvas inside canvas ID %v", {a, c}); break;
    default: log.LogDebug("Requested to delete Annotation %v on SharedCanvas inside canvas ID %v", {a, c}); break;
    }
    return run(annotationCall(what, c, a, mergeParentContext("", "", "shared-canvas", true)));
}


} // namespace Gantry::Routes::detail
