// The init-canvas operator over a table of damaged stored canvases: the first client sees the repaired
// tree, and a second load changes nothing, neither in memory nor in storage, and logs nothing.
#include "CanvasServerFixture.h"
#include "OperatorsTestSupport.h"

#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/Anchor.h"
#include "quillon/elements/Note.h"
#include "quillon/operators/ColorPresetDefaults.h"

#include "brisko/ValueTypeId.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"

#include "ferrow/Color.h"
#include "support/TraceCapture.h"
#include "support/server/JsonStoreServer.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <functional>
#include <limits>
#include <map>
#include <set>

using namespace OperatorsTest;
using namespace Brisko::ValueTypeId;

namespace {

using Build = std::function<void(Korrin::ServerDocument&, Korrin::ServerNode& root)>;
using Check = std::function<void(const Korrin::ServerNode& root, const Quillon::SharedCanvas& client)>;

// A row pairs the damage with its proof: build runs before the canvas is first stored, check runs
// after the first client has loaded it. The one parameterised test drives both, so a new kind of
// damage needs only a new row.
struct DamagedCanvas
{
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Gets a root that already has the canvas type and has been cleared.
    Build build;
    // Gets the server's tree and the client's replica while both are loaded, after expectMirrored
    // has compared them.
    Check check;
    // Texts of the warnings of the first load, and how often each appears.
    std::map<QByteArray, int> warnings;
    // Names of nodes that the repair removes, and that storage must lose too.
    std::vector<QByteArray> removed;
};

// GoogleTest finds this function through argument-dependent lookup, so it must stay in the
// namespace of DamagedCanvas. Without it a failing case would print the raw bytes of the struct.
void PrintTo(const DamagedCanvas& c, std::ostream* os)
{
    *os << c.name;
}

// Gives the element bytes of an Int64 vector attribute: eight bytes per id in the machine's own
// byte order, so {7, 0, 99} becomes 24 bytes.
QByteArray int64Bytes(const std::vector<int64_t>& ids)
{
    QByteArray bytes;
    for (const int64_t id : ids)
        bytes.append(reinterpret_cast<const char*>(&id), sizeof(id));
    return bytes;
}

std::vector<int64_t> int64Values(const QByteArray& bytes)
{
    // Only whole ids count: 20 bytes would give two ids and leave the last four bytes unread.
    std::vector<int64_t> ids(size_t(bytes.size()) / sizeof(int64_t));
    // Copied instead of cast, because a byte array does not promise the alignment of an int64_t.
    std::memcpy(ids.data(), bytes.constData(), ids.size() * sizeof(int64_t));
    return ids;
}

// The local shared pointer ends with the call, so the root must go on holding the attribute for as
// long as the result is used. A missing attribute and one that is no vector both throw, since the
// ASSERT macros work only in functions that return void; GoogleTest reports the exception as a
// failure of the case.
const Korrin::ServerAttributeVectorContainer& vectorOfRoot(const Korrin::ServerNode& root, const QByteArray& name)
{
    const std::shared_ptr<Korrin::ServerAttribute> attribute = root.childAttribute(name);
    if (!attribute || !attribute->asVectorContainerAttribute())
        throw std::runtime_error("no vector " + name.toStdString());
    return *attribute->asVectorContainerAttribute();
}

// Lets a QList of presets be compared directly with the vectors that the client's attributes and
// the built-in defaults return.
std::vector<Ferrow::ColorPMA> toVector(const QList<Ferrow::ColorPMA>& list)
{
    return std::vector<Ferrow::ColorPMA>(list.begin(), list.end());
}

// An absent child and one of another class end the same way: the cast yields null and the
// exception fails the case, naming the child.
template <typename T>
T& clientChild(const Ostrel::Node& parent, const QByteArray& name)
{
    T* child = dynamic_cast<T*>(parent.attribute(name));
    if (!child)
        throw std::runtime_error("the client lacks " + name.toStdString());
    return *child;
}

// Without a depth the note gets no "depth" attribute at all, which is a different state from a
// stored depth of 0.
std::shared_ptr<Korrin::ServerNode> addNote(Korrin::ServerDocument& document, Korrin::ServerNode& parent,
                                            const QByteArray& name, std::optional<float> depth = std::nullopt)
{
    std::shared_ptr<Korrin::ServerNode> note = addNode(document, parent, "brevia_note", name);
    if (depth)
        addValue<float>(document, *note, "depth", *depth);
    return note;
}

// Keeps two kinds of damage apart: nullopt leaves the attribute out, as in "c-no-src", while a
// null QString is stored as an end that names nothing, as in "c-empty-dst".
std::shared_ptr<Korrin::ServerNode> addConnector(Korrin::ServerDocument& document, Korrin::ServerNode& connectors,
                                                 const QByteArray& name, std::optional<QString> src, std::optional<QString> dst)
{
    std::shared_ptr<Korrin::ServerNode> connector = addNode(document, connectors, "brevia_connector", name);
    if (src)
        addValue<QString>(document, *connector, "src", *src);
    if (dst)
        addValue<QString>(document, *connector, "dst", *dst);
    return connector;
}

// Every node of the server's tree has its counterpart, with the same GUID, in the client's replica.
void expectMirrored(const Korrin::ServerNode& node, const Ostrel::Node& element, const QByteArray& path)
{
    // The walk goes from server to client only, so a child that exists in the client alone passes
    // here. A check that expects a removal has to ask the client for the removed name itself, as
    // checkDanglingConnectors does.
    for (const auto& [name, child] : node.children()) {
        auto* mirror = dynamic_cast<Korrin::Element*>(element.attribute(name));
        // The assertion leaves only the current call, so the callers go on with their next child.
        // It also keeps the lines below from using a null mirror.
        ASSERT_NE(mirror, nullptr) << (path + "/" + name).constData();
        EXPECT_EQ(mirror->guid(), child->guid) << (path + "/" + name).constData();
        expectMirrored(*child, *mirror, path + "/" + name);
    }
}

// The whole stored tree as text: each node's path, type and GUID, then its attributes by name with their
// type ids and bytes.
void dumpTree(const Korrin::ServerNode& node, const QByteArray& path, QByteArray& out)
{
    // With the GUID in the line, a node that was dropped and created again under the same name
    // shows up as a difference.
    out += path + " " + node.type + " " + node.guid + "\n";
    // Sorted by name, so that the order in which the node hands out its attributes cannot make two
    // equal trees differ.
    std::map<QByteArray, QByteArray> attributes;
    for (const auto& [name, attribute] : node.attributes()) {
        // The type id comes first, so equal bytes under another type still differ. An attribute
        // that is neither simple nor a vector is recorded by its type id alone.
        QByteArray value = QByteArray::number(attribute->typeId(), 16) + " ";
        if (Korrin::ServerAttributeSimple* simple = attribute->asSimpleAttribute())
            value += simple->serializedValue().toHex();
        else if (Korrin::ServerAttributeVectorContainer* vector = attribute->asVectorContainerAttribute())
            value += QByteArray::number(vector->count()) + ":" + vector->elements().toHex();
        attributes[name] = value;
    }
    for (const auto& [name, value] : attributes)
        out += "  " + name + " = " + value + "\n";
    // Children are written in the order that the node gives them, so a changed order of siblings
    // counts as a change.
    for (const auto& [name, child] : node.children())
        dumpTree(*child, path + "/" + name, out);
}

// --- the damaged canvases ---

void emptyRoot(Korrin::ServerDocument&, Korrin::ServerNode&) {}

void checkEmptyRoot(const Korrin::ServerNode& root, const Quillon::SharedCanvas& client)
{
    // The child nodes that the repair must create on a root that has none, each with its type.
    const std::vector<std::pair<QByteArray, QByteArray>> containers = {
        {"browser-bookmarks", "brevia_bookmark_container"},
        {"ip-stream-bookmarks", "brevia_bookmark_container"},
        {"background", "brevia_canvas_background"},
        {"upload-folder", "brevia_folder"},
        {"connectors", "brevia_connector_container"}};
    // A GUID used twice would leave fewer entries here than there are containers.
    std::set<QByteArray> guids;
    for (const auto& [name, type] : containers) {
        const std::shared_ptr<Korrin::ServerNode> node = root.childNode(name);
        ASSERT_NE(node, nullptr) << name.constData();
        EXPECT_EQ(node->type, type);
        // The text form of a GUID with hyphens and without braces has 36 characters.
        EXPECT_EQ(node->guid.size(), 36);
        guids.insert(node->guid);
    }
    EXPECT_EQ(guids.size(), containers.size());
    EXPECT_EQ(valueOf<QString>(*root.childNode("upload-folder"), "folder-name"), QStringLiteral("Upload folder"));
    EXPECT_EQ(clientChild<Korrin::Element>(client, "upload-folder").guid(), root.childNode("upload-folder")->guid);
    const Quillon::ColorPresetDefaults defaults = Quillon::effectiveColorPresetDefaults();
    // This and the next line hold together only while the effective annotation list equals the
    // built-in one, so the shared registration must not configure a different list for
    // annotations.
    EXPECT_EQ(client.annotationColorPresets.values(), toVector(defaults.annotationColorPresets));
    EXPECT_EQ(client.annotationColorPresets.values(), Quillon::SharedCanvas::annotationPresetsDefaults());
    // The note backgrounds come from the configured list instead, which shows that the
    // configuration reaches a new canvas.
    EXPECT_EQ(client.noteBackgroundColorPresets.values(), toVector(configuredNoteBackgroundPresets()));
    EXPECT_TRUE(client.noteTextColorPresets.values().empty());
    // Connectors have no default list of their own here: they start with the annotation colours.
    EXPECT_EQ(client.connectorColorPresets.values(), client.annotationColorPresets.values());
    EXPECT_EQ(valueOf<int>(root, "reset-color-presets-request"), 0);
    // Without anchors, no anchor list.
    EXPECT_EQ(root.childAttribute("anchor-ids"), nullptr);
}

void danglingConnectors(Korrin::ServerDocument& document, Korrin::ServerNode& root)
{
    addNote(document, root, "n1");
    // The target of "c-ok" lies inside a folder, so a search among the root's direct children
    // alone would wrongly drop that connector.
    addNote(document, *addNode(document, root, "brevia_folder", "f1"), "n2");
    std::shared_ptr<Korrin::ServerNode> connectors = addNode(document, root, "brevia_connector_container", "connectors");
    addConnector(document, *connectors, "c-ok", QStringLiteral("n1"), QStringLiteral("n2"));
    addConnector(document, *connectors, "c-empty-dst", QStringLiteral("n1"), QString());
    addConnector(document, *connectors, "c-gone-src", QStringLiteral("gone"), QStringLiteral("n1"));
    addConnector(document, *connectors, "c-no-src", std::nullopt, QStringLiteral("n1"));
    // Has neither "src" nor "dst" but is no connector, so the repair has to look at the type
    // before it removes a child of this container.
    addNote(document, *connectors, "not-a-connector");
}

void checkDanglingConnectors(const Korrin::ServerNode& root, const Quillon::SharedCanvas& client)
{
    const std::shared_ptr<Korrin::ServerNode> connectors = root.childNode("connectors");
    std::vector<QByteArray> names;
    // The list is compared in the order of iteration, so the survivors must also keep their order.
    for (const auto& [name, child] : connectors->children())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<QByteArray>{"c-ok", "not-a-connector"}));
    // The client is asked too, because it must receive the tree after the removal and not before
    // it.
    const auto& mirror = clientChild<Korrin::Element>(client, "connectors");
    EXPECT_NE(mirror.attribute("c-ok"), nullptr);
    EXPECT_EQ(mirror.attribute("c-empty-dst"), nullptr);
}

// Every end names a node, the last of them two folders deep, ahead of further nodes the walk need not see.
void connectorsToNestedNodes(Korrin::ServerDocument& document, Korrin::ServerNode& root)
{
    addNote(document, root, "a");
    addNote(document, root, "b");
    addNote(document, *addNode(document, *addNode(document, root, "brevia_folder", "f"), "brevia_folder", "g"), "deep");
    addNote(document, root, "z");
    std::shared_ptr<Korrin::ServerNode> connectors = addNode(document, root, "brevia_connector_container", "connectors");
    // Each of the names a, b and deep occurs once as a source and once as a target, so the six
    // ends resolve to three different nodes.
    addConnector(document, *connectors, "c1", QStringLiteral("a"), QStringLiteral("b"));
    addConnector(document, *connectors, "c2", QStringLiteral("b"), QStringLiteral("deep"));
    addConnector(document, *connectors, "c3", QStringLiteral("deep"), QStringLiteral("a"));
}

void checkConnectorsToNestedNodes(const Korrin::ServerNode& root, const Quillon::SharedCanvas& client)
{
    std::vector<QByteArray> names;
    for (const auto& [name, child] : root.childNode("connectors")->children())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<QByteArray>{"c1", "c2", "c3"}));
    const auto& mirror = clientChild<Korrin::Element>(client, "connectors");
    EXPECT_NE(mirror.attribute("c3"), nullptr);
}

void siblingDepths(Korrin::ServerDocument& document, Korrin::ServerNode& root)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Names the notes a, b, c by position, which checkSiblingDepths relies on: in "crowded" a has
    // 2.0, b has 2.3 and c has 5.0.
    const auto group = [&](const QByteArray& folder, const std::vector<float>& depths) {
        std::shared_ptr<Korrin::ServerNode> parent = addNode(document, root, "brevia_folder", folder);
        for (size_t i = 0; i < depths.size(); ++i)
            addNote(document, *parent, QByteArray(1, char('a' + i)), depths[i]);
    };
    // Each parent is a group of its own: the depths on the root do not affect those in the
    // folders, and every folder shows another kind of damage.
    addNote(document, root, "d1", 0.2f);
    addNote(document, root, "d2", 0.4f);
    addNote(document, root, "d3", 3.0f);
    group("crowded", {2.0f, 2.3f, 5.0f});
    group("orderly", {1.0f, 1.5f, 2.0f});
    group("equal", {2.0f, 2.0f, 2.0f});
    group("unbounded", {inf, nan, 4.0f});
}

void checkSiblingDepths(const Korrin::ServerNode& root, const Quillon::SharedCanvas& client)
{
    // Reads the depths from the client's replica, so a repair that stayed on the server would fail
    // here.
    const auto depths = [&](const QByteArray& folder) {
        std::vector<float> values;
        // An empty name selects the canvas itself with its notes d1 to d3. The cast gives both
        // branches a common base type, so that the reference binds to the element and not to a
        // copy.
        const Ostrel::Node& parent = folder.isEmpty() ? static_cast<const Ostrel::Node&>(client)
                                                      : clientChild<Korrin::Element>(client, folder);
        const std::vector<QByteArray> names =
            folder.isEmpty() ? std::vector<QByteArray>{"d1", "d2", "d3"} : std::vector<QByteArray>{"a", "b", "c"};
        for (const QByteArray& name : names)
            values.push_back(clientChild<Quillon::Note>(parent, name).depth.value());
        return values;
    };
    // The first note moves from 0.2 up to 10, and the others follow in steps of 1. Even 3.0 has to
    // move, to 12, since it would now lie below its predecessor.
    EXPECT_EQ(depths(""), (std::vector<float>{10.0f, 11.0f, 12.0f}));
    // Only the note that is too close moves: 2.3 is 0.3 above 2.0 and becomes 2.0 + 1 = 3.0, while
    // 5.0 is still far enough away and stays.
    EXPECT_EQ(depths("crowded"), (std::vector<float>{2.0f, 3.0f, 5.0f}));
    // Gaps of 0.5 are wide enough, so nothing is rewritten.
    EXPECT_EQ(depths("orderly"), (std::vector<float>{1.0f, 1.5f, 2.0f}));
    // Equal depths are spread in the order of the siblings: a keeps 2.0, b gets 3.0 and c gets
    // 4.0.
    EXPECT_EQ(depths("equal"), (std::vector<float>{2.0f, 3.0f, 4.0f}));
    // Infinity and NaN cannot be ordered usefully, so those notes go above the highest finite
    // depth: 4.0 stays, a gets 5.0 and b gets 6.0.
    EXPECT_EQ(depths("unbounded"), (std::vector<float>{5.0f, 6.0f, 4.0f}));
    EXPECT_EQ(valueOf<float>(*root.childNode("d1"), "depth"), 10.0f);
}

void brokenAnchors(Korrin::ServerDocument& document, Korrin::ServerNode& root)
{
    const auto anchor = [&](const QByteArray& name) { return addNode(document, root, "brevia_anchor", name); };
    // Two anchors share the id 7. The first keeps it and the second must get a new one.
    addValue<long>(document, *anchor("a1"), "anchor-id", 7L);
    addValue<long>(document, *anchor("a2"), "anchor-id", 7L);
    // Has no "anchor-id" at all, whereas a5 and a6 below have one that is 0; the repair treats
    // both as an anchor without an id.
    anchor("a3");
    // The store reads the id as the type's 64-bit integer: twelve bytes that are no id.
    addValue<QString>(document, *anchor("a4"), "anchor-id", QStringLiteral("seven"));
    addValue<long>(document, *anchor("a5"), "anchor-id", 0L);
    addValue<long>(document, *anchor("a6"), "anchor-id", 0L);
    // The count of 3 must match the 24 bytes of elements. Of the three listed ids only 7 belongs
    // to an anchor; 0 and 99 are surplus.
    root.addChildAttribute(std::make_shared<Korrin::ServerAttributeVectorContainer>(&document, "anchor-ids",
                                                                                    int64Bytes({7, 0, 99}), 3,
                                                                                    vectorOf(Int64)),
                           false);
}

void checkBrokenAnchors(const Korrin::ServerNode& root, const Quillon::SharedCanvas& client)
{
    std::set<int64_t> ids;
    for (const QByteArray name : {"a1", "a2", "a3", "a4", "a5", "a6"}) {
        const std::shared_ptr<Korrin::ServerAttribute> id = root.childNode(name)->childAttribute("anchor-id");
        // The type must be right as well as the value: a4 was stored with a string, which has to
        // be replaced by a real Int64 attribute.
        ASSERT_EQ(id->typeId(), uint32_t(Int64)) << name.constData();
        // A value that cannot be read becomes 0, which the next line refuses.
        const int64_t value = valueOf<long>(*root.childNode(name), "anchor-id").value_or(0);
        EXPECT_NE(value, 0) << name.constData();
        EXPECT_EQ(clientChild<Quillon::Anchor>(client, name).anchorId.value(), value) << name.constData();
        ids.insert(value);
    }
    // Six anchors with six different ids, so neither the shared 7 nor the two zeros survive as
    // duplicates.
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_EQ(valueOf<long>(*root.childNode("a1"), "anchor-id"), 7L);
    // The listed id that survives keeps its place; the new ones follow in byte order of their form.
    const std::vector<int64_t> listed = int64Values(vectorOfRoot(root, "anchor-ids").elements());
    ASSERT_EQ(listed.size(), 6u);
    EXPECT_EQ(listed.front(), 7);
    // Together with the size of 6 this proves that the list names each anchor's id exactly once.
    EXPECT_EQ(std::set<int64_t>(listed.begin(), listed.end()), ids);
    std::vector<QByteArray> added;
    // Starts at 1 to leave out the surviving 7, which keeps its place whatever the new ids are.
    for (size_t i = 1; i < listed.size(); ++i)
        added.push_back(int64Bytes({listed[i]}));
    // Byte order is not numeric order: on a little-endian machine 256 begins with the byte 0 and
    // so sorts before 1.
    EXPECT_TRUE(std::is_sorted(added.begin(), added.end()));
    EXPECT_EQ(client.anchorIds.values(), std::vector<long>(listed.begin(), listed.end()));
}

void sparsePresets(Korrin::ServerDocument& document, Korrin::ServerNode& root)
{
    // A colour chosen to differ from the defaults, so that an overwritten list would be noticed.
    const Ferrow::ColorPMA custom(0.1f, 0.2f, 0.3f, 1.0f);
    root.addChildAttribute(std::make_shared<Korrin::ServerAttributeVectorContainer>(
                               &document, "annotation-color-presets",
                               QByteArray(reinterpret_cast<const char*>(&custom), sizeof(custom)), 1, vectorOf(ColorPMA)),
                           false);
    // Built without elements: the list exists but is empty, which must not be taken for a missing
    // one.
    root.addChildAttribute(std::make_shared<Korrin::ServerAttributeVectorContainer>(
                               &document, "note-background-color-presets", vectorOf(ColorPMA)),
                           false);
}

void checkSparsePresets(const Korrin::ServerNode& root, const Quillon::SharedCanvas& client)
{
    // Existing lists stay as they are, even empty ones; missing ones get the defaults.
    EXPECT_EQ(client.annotationColorPresets.values(), (std::vector<Ferrow::ColorPMA>{{0.1f, 0.2f, 0.3f, 1.0f}}));
    EXPECT_TRUE(client.noteBackgroundColorPresets.values().empty());
    EXPECT_TRUE(client.noteTextColorPresets.values().empty());
    // The missing connector list is filled from the default annotation colours, not from the
    // canvas's own annotation list with its one custom colour. The empty root cannot show this, as
    // both lists are equal there.
    EXPECT_EQ(client.connectorColorPresets.values(), Quillon::SharedCanvas::annotationPresetsDefaults());
    // vectorOfRoot throws for a missing attribute, so this also proves that the empty list was
    // really created on the server.
    EXPECT_EQ(vectorOfRoot(root, "note-text-color-presets").count(), 0u);
}

void notesWithoutTextColor(Korrin::ServerDocument& document, Korrin::ServerNode& root)
{
    // Stores the background premultiplied, unlike "n-transparent" below, which stores a straight
    // colour; the repair has to read both types.
    const auto background = [&](const QByteArray& name, const Ferrow::ColorPMA& color) {
        addValue<Ferrow::ColorPMA>(document, *addNote(document, root, name), "background-color", color);
    };
    addNote(document, root, "n-plain");
    background("n-black", {0.0f, 0.0f, 0.0f, 1.0f});
    // The two greys enclose the switch between black and white text: 122 / 255 is about 0.478 and
    // still gets black, 120 / 255 is about 0.471 and gets white.
    background("n-grey-122", {122.0f / 255.0f, 122.0f / 255.0f, 122.0f / 255.0f, 1.0f});
    background("n-grey-120", {120.0f / 255.0f, 120.0f / 255.0f, 120.0f / 255.0f, 1.0f});
    // Straight white with no alpha at all reads as black.
    addValue<Ferrow::Color>(document, *addNote(document, root, "n-transparent"), "background-color",
                            Ferrow::Color(1.0f, 1.0f, 1.0f, 0.0f));
    // Has a text colour but no "auto-text-color", and must be left exactly so.
    addValue<Ferrow::Color>(document, *addNote(document, root, "n-has-text"), "text-color", Ferrow::Color(0.5f, 0.5f, 0.5f, 1.0f));
    // Lies below a folder, where the repair of text colours does not reach.
    addNote(document, *addNode(document, root, "brevia_folder", "deeper"), "n-in-folder");
}

void checkNotesWithoutTextColor(const Korrin::ServerNode& root, const Quillon::SharedCanvas& client)
{
    const Ferrow::Color white(1.0f, 1.0f, 1.0f, 1.0f);
    const Ferrow::Color black(0.0f, 0.0f, 0.0f, 1.0f);
    const std::vector<std::pair<QByteArray, Ferrow::Color>> expected = {
        {"n-plain", black}, {"n-black", white}, {"n-grey-122", black}, {"n-grey-120", white}, {"n-transparent", white}};
    for (const auto& [name, color] : expected) {
        const std::shared_ptr<Korrin::ServerNode> note = root.childNode(name);
        EXPECT_EQ(valueOf<Ferrow::Color>(*note, "text-color"), color) << name.constData();
        // The automatic colour must be stored as switched off; an attribute that is absent does
        // not count as false here.
        EXPECT_EQ(valueOf<bool>(*note, "auto-text-color"), false) << name.constData();
        const Quillon::Note& mirror = clientChild<Quillon::Note>(client, name);
        // The server stores a straight colour while the client holds a premultiplied one, hence
        // the conversion before the comparison.
        EXPECT_EQ(mirror.textColor.value(), Ferrow::ColorPMA::fromStraight(color)) << name.constData();
        EXPECT_FALSE(mirror.autoTextColor.value()) << name.constData();
    }
    EXPECT_EQ(valueOf<Ferrow::Color>(*root.childNode("n-has-text"), "text-color"), Ferrow::Color(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(root.childNode("n-has-text")->childAttribute("auto-text-color"), nullptr);
    const std::shared_ptr<Korrin::ServerNode> nested = root.childNode("deeper")->childNode("n-in-folder");
    EXPECT_EQ(nested->childAttribute("text-color"), nullptr);
}

// Appears once in BrokenAnchors, for a2, the second holder of the id 7.
constexpr const char* kDuplicate = "InitCanvasServerOperator::fixAnchors # found duplicate anchor-id, fixing";
// Appears four times: for a3 without an id, a4 with a string, and a5 and a6 with 0.
constexpr const char* kWithoutId = "InitCanvasServerOperator::fixAnchors # found broken anchor without an id, fixing";
// Appears twice, for the listed ids 0 and 99, which no anchor has after the repair.
constexpr const char* kExtra = "InitCanvasServerOperator::fixAnchors # anchor-ids contains an extra id, removing";
// Appears five times, for the new ids of a2 to a6; the 7 of a1 is already listed.
constexpr const char* kMissing = "InitCanvasServerOperator::fixAnchors # anchor-ids is missing an id, adding";

// An empty map of warnings is a demand too: those repairs must happen without a message from the
// operator.
const DamagedCanvas kCases[] = {
    {"EmptyRoot", emptyRoot, checkEmptyRoot, {}, {}},
    {"DanglingConnectors", danglingConnectors, checkDanglingConnectors, {}, {"c-empty-dst", "c-gone-src", "c-no-src"}},
    {"ConnectorsToNestedNodes", connectorsToNestedNodes, checkConnectorsToNestedNodes, {}, {}},
    {"SiblingDepths", siblingDepths, checkSiblingDepths, {}, {}},
    {"BrokenAnchors", brokenAnchors, checkBrokenAnchors,
     {{kDuplicate, 1}, {kWithoutId, 4}, {kExtra, 2}, {kMissing, 5}}, {}},
    {"SparsePresets", sparsePresets, checkSparsePresets, {}, {}},
    {"NotesWithoutTextColor", notesWithoutTextColor, checkNotesWithoutTextColor, {}, {}},
};

class InitCanvas : public ::testing::TestWithParam<DamagedCanvas>
{
protected:
    // The canvas must be loaded when this is called, so the test calls it only after a client has
    // subscribed.
    std::shared_ptr<Korrin::ServerNode> root(CanvasTest::CanvasServer& server)
    {
        return server.server().documents()->findDocumentById(server.canvasId())->rootNode();
    }

    // The canvas's stored node file, written when the server stopped.
    static QByteArray storedNodes(CanvasTest::CanvasServer& server)
    {
        // The store's layout is not assumed: every node file below the store directory is a
        // candidate, and the one whose path contains the canvas id is taken.
        QDirIterator files(TestSupport::JsonStoreServer::storeDir(server.rootPath()), {QStringLiteral("document-nodes.json")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.contains(QString::fromLatin1(server.canvasId()))) {
                QFile file(path);
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            }
        }
        return {};
    }
};

} // namespace

// Runs in three rounds: build and store the damaged canvas, load it and let the repair run, then
// load the repaired one. The restarts between them force a store and a fresh load from disk.
TEST_P(InitCanvas, TheFirstClientSeesTheRepairedTreeAndASecondLoadChangesNothing)
{
    const DamagedCanvas& c = GetParam();
    // Must come before the server, because the canvas gets its operators from the registration,
    // which works only once per process.
    registerOperatorsOnce();
    std::map<QByteArray, QByteArray> removedGuids;
    // The GUIDs of the doomed nodes are noted while the canvas is built, since after the repair
    // there is no node left to ask.
    CanvasTest::CanvasServer server([&](Korrin::ServerDocument& document, Korrin::ServerNode& root) {
        root.type = "brevia_shared_canvas";
        clearNode(root);
        c.build(document, root);
        for (const QByteArray& name : c.removed) {
            // A std::function, because the lambda has to call itself. It searches the whole tree,
            // as the doomed connectors lie below their container.
            std::function<void(const Korrin::ServerNode&)> find = [&](const Korrin::ServerNode& node) {
                for (const auto& [childName, child] : node.children()) {
                    if (childName == name)
                        removedGuids[name] = child->guid;
                    find(*child);
                }
            };
            find(root);
        }
    });
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.restart());
    QByteArray firstTree;
    {
        // Starts before the client subscribes, as the subscription triggers the load and with it
        // the warnings.
        TestSupport::TraceCapture trace;
        CanvasTest::CanvasClient client(server);
        registerCanvasElements(*client.factory);
        ASSERT_TRUE(client.subscribe());
        for (const auto& [text, count] : c.warnings)
            EXPECT_EQ(trace.count(text), count) << text.constData() << "\n" << trace.text().constData();
        // The total catches messages that the row does not list: BrokenAnchors allows 1 + 4 + 2 +
        // 5 = 12 lines of the operator and a row without warnings allows 0.
        EXPECT_EQ(trace.count("InitCanvasServerOperator"),
                  std::accumulate(c.warnings.begin(), c.warnings.end(), 0, [](int n, const auto& w) { return n + w.second; }))
            << trace.text().constData();
        auto* canvas = dynamic_cast<Quillon::SharedCanvas*>(client.root());
        ASSERT_NE(canvas, nullptr);
        expectMirrored(*root(server), *canvas, "");
        c.check(*root(server), *canvas);
        // Taken while the canvas is still loaded and kept outside the block for the comparison
        // with the second load.
        dumpTree(*root(server), "", firstTree);
    }
    ASSERT_TRUE(server.restart());
    const QByteArray stored = storedNodes(server);
    ASSERT_FALSE(stored.isEmpty());
    // Searches for the GUID and not the name, as a name could also occur in another node's values.
    for (const auto& [name, guid] : removedGuids)
        EXPECT_FALSE(stored.contains(guid)) << name.constData() << " is still stored";
    {
        TestSupport::TraceCapture trace;
        CanvasTest::CanvasClient client(server);
        registerCanvasElements(*client.factory);
        ASSERT_TRUE(client.subscribe());
        // Silence alone would not do, because some repairs log nothing; the comparison of the
        // trees below finds those.
        EXPECT_EQ(trace.count("InitCanvasServerOperator"), 0) << trace.text().constData();
        QByteArray secondTree;
        dumpTree(*root(server), "", secondTree);
        EXPECT_EQ(secondTree, firstTree);
    }
    // Writes the canvas once more after the second load. The stored file must match byte for byte,
    // so a repair that is repeated on each load fails here.
    ASSERT_TRUE(server.restart());
    EXPECT_EQ(storedNodes(server), stored);
}

INSTANTIATE_TEST_SUITE_P(Damaged, InitCanvas, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DamagedCanvas>& info) { return std::string(info.param.name); });
