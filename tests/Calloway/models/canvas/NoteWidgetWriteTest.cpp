#include "WidgetTreeFixture.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/NoteWidgetWriter.h"
#include "Calloway/models/ServerCanvasView.h"
#include "Calloway/models/TreeTextCache.h"
#include "Calloway/registry/ModelRegistry.h"
#include "Calloway/rest/CompactJsonWriter.h"

#include "brisko/ValueTypeId.h"
#include "ferrow/Color.h"
#include "quillon/elements/Note.h"
#include "support/QtPrintTo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace CanvasModelTest {

namespace {

using Attributes = std::vector<std::shared_ptr<Korrin::ServerAttribute>>;

// The first caller's lists of a canvas come from the server's tree, which writes notes straight from the
// node's values: they must be the bytes of a note element made with those values, and of the caller's own
// model, for every form a note's values take, in any order and after any note before them.
class NoteWidgetWriteTest : public WidgetTreeTest {
protected:
    // A value as a client's note stores it: the bytes of the note attribute's own class.
    std::shared_ptr<Korrin::ServerAttribute> stored(const Ostrel::Attribute& source)
    {
        return Korrin::ServerAttributeSimple::createAttr(canvas.get(), source.name(), source);
    }
    // A note node holding the attributes in the given order, named so that the list orders it.
    void addNote(const std::shared_ptr<Korrin::ServerNode>& parent, const QByteArray& name, const Attributes& attributes)
    {
        const auto node = addNode(parent, "brevia_note", name);
        canvas->runOnBehalfOf(nullptr, [&] {
            for (const auto& attribute : attributes)
                node->addChildAttribute(attribute, false);
        });
    }

    struct Read {
        int status = 0;
        QByteArray body;
    };
    Read read(const QString& token, const std::string& route)
    {
        const auto answer = as(token, base + route);
        return {answer.status, answer.body};
    }
    // The route's answer written straight, through elements, and by the caller's own model: the first two
    // from the view (no model made), all three the same bytes. The direct answer is returned.
    QByteArray expectEveryWayAlike(const QString& token, const std::string& route)
    {
        registry().unsubscribeUnusedDocuments(0);
        EXPECT_EQ(registry().modelCount(), 0u);
        const Read direct = read(token, route);
        Calloway::ServerCanvasView::setWritingNotesDirectly(false);
        const Read elements = read(token, route);
        Calloway::ServerCanvasView::setWritingNotesDirectly(true);
        EXPECT_EQ(registry().modelCount(), 0u) << route;
        Calloway::ModelRegistry::setSharingReads(false);
        const Read own = read(token, route);
        Calloway::ModelRegistry::setSharingReads(true);
        EXPECT_EQ(direct.status, 200) << route << direct.body.constData();
        EXPECT_EQ(direct.status, elements.status) << route;
        EXPECT_EQ(direct.body, elements.body) << route;
        EXPECT_EQ(direct.status, own.status) << route;
        EXPECT_EQ(direct.body, own.body) << route;
        return direct.body;
    }
    // The listed widget of that id.
    static QJsonObject widget(const QByteArray& list, const QString& id)
    {
        for (const QJsonValue& value : QJsonDocument::fromJson(list).array()) {
            if (value.toObject()["id"] == id)
                return value.toObject();
        }
        return {};
    }
};

const Ferrow::ColorPMA kDark(0.1f, 0.1f, 0.3f, 1.0f);
const Ferrow::ColorPMA kLight(1.0f, 0.95f, 0.6f, 1.0f);
const Ferrow::ColorPMA kMadeRed(1.0f, 0.0f, 0.0f, 1.0f);

} // namespace

TEST_F(NoteWidgetWriteTest, EveryFormOfANotesValuesIsWrittenAsItsElementAndTheCallersModelWriteIt)
{
    // The forms a note's values take, each a note of its own; each case's values are taken from a note
    // element, in the order given. The names order the list so that a bare note follows a dark one.
    Quillon::Note source;
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    const auto colour = [&](const char* name, const Ferrow::ColorPMA& value) {
        Ostrel::AttributeT<Ferrow::ColorPMA> attribute(nullptr, name);
        attribute.setValue(value, Ostrel::Attribute::EXPLICIT);
        return stored(attribute);
    };
    const auto flag = [&](const char* name, bool value) {
        Ostrel::AttributeT<bool> attribute(nullptr, name);
        attribute.setValue(value, Ostrel::Attribute::EXPLICIT);
        return stored(attribute);
    };
    const auto number = [&](const char* name, float value) {
        Ostrel::AttributeT<float> attribute(nullptr, name);
        attribute.setValue(value, Ostrel::Attribute::EXPLICIT);
        return stored(attribute);
    };
    const auto text = [&](const char* name, const QString& value) {
        Ostrel::AttributeT<QString> attribute(nullptr, name);
        attribute.setValue(value, Ostrel::Attribute::EXPLICIT);
        return stored(attribute);
    };
    source.location = Zephrin::Vector2T<float>(nan, -inf);
    source.size = Zephrin::SizeT<float>(inf, 0.125f);
    Ostrel::AttributeT<Ferrow::Color> straightText(nullptr, "text-color");
    straightText.setValue(Ferrow::Color(QStringLiteral("white")), Ostrel::Attribute::EXPLICIT);
    struct Case {
        QByteArray name;
        Attributes attributes;
    };
    const std::vector<Case> cases = {
        {"a-dark-background", {colour("background-color", kDark)}},
        {"b-bare", {}},
        {"c-text-colour-then-light-background", {colour("text-color", kDark), colour("background-color", kLight)}},
        {"d-dark-background-then-text-colour", {colour("background-color", kDark), colour("text-color", kLight)}},
        {"e-dark-background-then-auto-off", {colour("background-color", kDark), flag("auto-text-color", false)}},
        {"f-auto-off-then-dark-background", {flag("auto-text-color", false), colour("background-color", kDark)}},
        {"g-light-text-then-the-made-red", {colour("text-color", kLight), colour("background-color", kMadeRed)}},
        {"h-transparent-background", {colour("background-color", Ferrow::ColorPMA(0.2f, 0.2f, 0.2f, 0.0f))}},
        {"i-half-alpha-background", {colour("background-color", Ferrow::ColorPMA(0.5f, 0.0f, 0.0f, 0.5f))}},
        {"j-not-finite", {stored(source.location), stored(source.size), number("scale", inf), number("depth", nan)}},
        {"k-texts",
         {text("text", QStringLiteral("line\r\nnext \"quoted\" \\ tab\t \u00e9 \U0001F600 ") + QChar(0xD800)),
          text("title", QStringLiteral("\u0001 title </script>"))}},
        {"m-unknown-attribute", {text("mood", QStringLiteral("calm")), flag("pinned", true)}},
        {"n-straight-text-colour-of-an-old-canvas", {colour("background-color", kLight), stored(straightText),
                                                    flag("auto-text-color", false)}},
    };
    for (const Case& c : cases)
        addNote(canvas->rootNode(), c.name, c.attributes);
    // A note inside a note, and one in a table's cell.
    addNote(canvas->rootNode()->childNode("a-dark-background"), "o-nested", {colour("background-color", kLight)});
    const auto table = addNode(canvas->rootNode(), "brevia_table", "p-table");
    addNote(addNode(table, "brevia_table_cell", "p-cell"), "q-in-a-cell", {});
    // Notes as clients make them, over REST.
    for (const char* background : {"#102030ff", "#f0f0f0ff", "#00000000"}) {
        const QJsonObject body{{"text", "Made"}, {"background_color", background}, {"scale", 2}};
        const auto made = server->requestAs(server->admin().token, "POST", base + "/notes",
                                            QJsonDocument(body).toJson(QJsonDocument::Compact));
        ASSERT_EQ(made.status, 200) << made.body.constData();
    }
    const auto restore = qScopeGuard([] { Calloway::TreeTextCache::setKeeping(true); });
    Calloway::TreeTextCache::setKeeping(false);
    const auto reader = server->createAccount(QStringLiteral("note-writer-reader@example.org"), true);
    const QByteArray widgets = expectEveryWayAlike(reader.token, "/widgets");
    const QByteArray notes = expectEveryWayAlike(reader.token, "/notes");
    EXPECT_EQ(QJsonDocument::fromJson(notes).array().size(), int(cases.size()) + 6) << notes.constData();

    // The text colours a note derives, as its element derives them: from a background that changed from the
    // one it was made with, while the automatic colour is on at that moment.
    const struct {
        const char* id;
        const char* textColor;
    } derived[] = {
        {"a-dark-background", "#ffffffff"},
        {"b-bare", "#000000ff"},
        {"c-text-colour-then-light-background", "#000000ff"},
        {"d-dark-background-then-text-colour", "#fff299ff"},
        {"e-dark-background-then-auto-off", "#ffffffff"},
        {"f-auto-off-then-dark-background", "#000000ff"},
        {"g-light-text-then-the-made-red", "#fff299ff"},
        {"o-nested", "#000000ff"},
    };
    for (const auto& d : derived)
        EXPECT_EQ(widget(widgets, d.id)["text_color"].toString(), d.textColor) << d.id;
}

TEST_F(NoteWidgetWriteTest, ANoteValueThatDoesNotDecodeLeavesTheListToTheCallersModelAsBefore)
{
    const auto reader = server->createAccount(QStringLiteral("note-undecoded-reader@example.org"), true);
    // Bytes too short for a float, and a text stored where the note keeps a colour.
    const struct {
        QByteArray name;
        std::shared_ptr<Korrin::ServerAttribute> attribute;
    } cases[] = {
        {"short-scale", std::make_shared<Korrin::ServerAttributeSimple>(canvas.get(), "scale", QByteArray("\x01", 1),
                                                                        Brisko::ValueTypeId::Float)},
        {"text-as-colour", Korrin::ServerAttributeSimple::createT<QString>(canvas.get(), "background-color", "red")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.constData());
        addNote(canvas->rootNode(), c.name, {c.attribute});
        registry().unsubscribeUnusedDocuments(0);
        const Read direct = read(reader.token, "/widgets");
        Calloway::ServerCanvasView::setWritingNotesDirectly(false);
        registry().unsubscribeUnusedDocuments(0);
        const Read elements = read(reader.token, "/widgets");
        Calloway::ServerCanvasView::setWritingNotesDirectly(true);
        Calloway::ModelRegistry::setSharingReads(false);
        const Read own = read(reader.token, "/widgets");
        Calloway::ModelRegistry::setSharingReads(true);
        EXPECT_EQ(direct.status, elements.status);
        EXPECT_EQ(direct.body, elements.body);
        EXPECT_EQ(direct.status, own.status);
        EXPECT_EQ(direct.body, own.body);
        removeNode(canvas->rootNode()->childNode(c.name));
    }
}

} // namespace CanvasModelTest

namespace CanvasModelTest {

TEST_F(NoteWidgetWriteTest, ATextColourSetWithTheAutomaticColourOffReadsBackAsSetForEveryFreshReader)
{
    // Notes made and changed over REST on a dark or light background, each read by a caller that did not
    // make them, in every way a fresh reader builds them: once the server's node holds the colour that was
    // set, every answer must carry it.
    const Ferrow::ColorPMA green(0.0f, 1.0f, 0.0f, 1.0f);
    const Ferrow::ColorPMA white(1.0f, 1.0f, 1.0f, 1.0f);
    const struct {
        const char* background;
        QJsonObject made;
        QJsonObject change;
        Ferrow::ColorPMA stored;
        const char* textColor;
        bool automatic;
    } cases[] = {
        {"#102030ff", {}, {{"text_color", "#00ff00"}, {"auto_text_color", false}}, green, "#00ff00ff", false},
        {"#f0f0f0ff", {}, {{"text_color", "#ffffff"}, {"auto_text_color", false}}, white, "#ffffffff", false},
        {"#102030ff", {}, {{"text_color", "#00ff00"}}, green, "#00ff00ff", false},
        {"#102030ff", {{"text_color", "#00ff00"}, {"auto_text_color", false}}, {{"text", "later"}}, green, "#00ff00ff",
         false},
        // Back on, the colour is derived again from the background, as the change itself derived it.
        {"#102030ff", {{"text_color", "#00ff00"}, {"auto_text_color", false}}, {{"auto_text_color", true}}, white,
         "#ffffffff", true},
    };
    const auto reader = server->createAccount(QStringLiteral("note-colour-reader@example.org"), true);
    for (const auto& c : cases) {
        QJsonObject body = c.made;
        body["background_color"] = c.background;
        const auto made = server->requestAs(server->admin().token, "POST", base + "/notes",
                                            QJsonDocument(body).toJson(QJsonDocument::Compact));
        ASSERT_EQ(made.status, 200) << made.body.constData();
        const QString id = QJsonDocument::fromJson(made.body).object()["id"].toString();
        SCOPED_TRACE(QJsonDocument(c.change).toJson(QJsonDocument::Compact).toStdString());
        const auto changed = server->requestAs(server->admin().token, "PATCH", base + "/notes/" + id.toStdString(),
                                               QJsonDocument(c.change).toJson(QJsonDocument::Compact));
        ASSERT_EQ(changed.status, 200) << changed.body.constData();
        const QJsonObject own = QJsonDocument::fromJson(changed.body).object();
        EXPECT_EQ(own["text_color"].toString(), c.textColor);
        EXPECT_EQ(own["auto_text_color"].toBool(), c.automatic);

        // The server's node holds the values as the change left them.
        Ostrel::AttributeT<Ferrow::ColorPMA> textColor(nullptr, "text-color");
        textColor.setValue(c.stored, Ostrel::Attribute::EXPLICIT);
        Ostrel::AttributeT<bool> automatic(nullptr, "auto-text-color");
        automatic.setValue(c.automatic, Ostrel::Attribute::EXPLICIT);
        const auto holds = [&](const Ostrel::Attribute& expected) {
            const auto node = canvas->rootNode()->childNode(id.toUtf8());
            const auto attribute = node ? node->childAttribute(expected.name()) : nullptr;
            const Korrin::ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
            return simple && simple->serializedValue() == stored(expected)->asSimpleAttribute()->serializedValue();
        };
        ASSERT_TRUE(TestSupport::waitFor([&] { return holds(textColor) && holds(automatic); }));

        const QJsonObject listed = widget(expectEveryWayAlike(reader.token, "/notes"), id);
        EXPECT_EQ(listed["text_color"].toString(), c.textColor);
        EXPECT_EQ(listed["auto_text_color"].toBool(), c.automatic);
        const Read one = read(reader.token, "/notes/" + id.toStdString());
        EXPECT_EQ(one.status, 200);
        EXPECT_EQ(QJsonDocument::fromJson(one.body).object()["text_color"].toString(), c.textColor);
    }
}

// A note whose node lacked its colours when its background first changed gets "text-color" ahead of
// "background-color", and so does a note an older client stored that way: a fresh reader takes the values in
// the node's order, and must still read the text colour and automatic flag that were set, as the caller who
// set them does.
TEST_F(NoteWidgetWriteTest, ATextColourSetOnANoteWhoseNodeHoldsItAheadOfItsBackgroundReadsBackAsSet)
{
    const auto colour = [&](const char* name, const Ferrow::ColorPMA& value) {
        Ostrel::AttributeT<Ferrow::ColorPMA> attribute(nullptr, name);
        attribute.setValue(value, Ostrel::Attribute::EXPLICIT);
        return stored(attribute);
    };
    const auto flag = [&](const char* name, bool value) {
        Ostrel::AttributeT<bool> attribute(nullptr, name);
        attribute.setValue(value, Ostrel::Attribute::EXPLICIT);
        return stored(attribute);
    };
    const auto text = [&](const QString& value) {
        Ostrel::AttributeT<QString> attribute(nullptr, "text");
        attribute.setValue(value, Ostrel::Attribute::EXPLICIT);
        return stored(attribute);
    };
    const Ferrow::ColorPMA white(1.0f, 1.0f, 1.0f, 1.0f);
    const struct {
        const char* name;
        Attributes made;
        std::vector<QJsonObject> changes;
        const char* textColor;
        bool automatic;
    } cases[] = {
        {"made with a text only, then a background, then a text colour",
         {text("Hello")},
         {{{"background_color", "#102030"}}, {{"text_color", "#00ff00"}, {"auto_text_color", false}}},
         "#00ff00ff",
         false},
        {"made with a text only, then a background and a text colour at once",
         {text("Hello")},
         {{{"background_color", "#102030"}, {"text_color", "#00ff00"}}},
         "#00ff00ff",
         false},
        {"made with a text only, then a background, then a text colour, then the text",
         {text("Hello")},
         {{{"background_color", "#203040"}}, {{"text_color", "#ff8000"}}, {{"text", "Later"}}},
         "#ff8000ff",
         false},
        {"stored by an older client with its text colour ahead of its background, then a text colour",
         {text("Hello"), colour("text-color", white), colour("background-color", kDark), flag("auto-text-color", true)},
         {{{"text_color", "#00ff00"}}},
         "#00ff00ff",
         false},
    };
    const auto admin = server->admin().token;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray name = "colour-order-" + QByteArray::number(index);
        addNote(canvas->rootNode(), name, c.made);
        const QString id = QString::fromUtf8(name);
        const std::string path = "/notes/" + name.toStdString();
        QJsonObject own;
        for (const QJsonObject& change : c.changes) {
            const auto changed = server->requestAs(admin, "PATCH", base + path,
                                                   QJsonDocument(change).toJson(QJsonDocument::Compact));
            ASSERT_EQ(changed.status, 200) << changed.body.constData();
            own = QJsonDocument::fromJson(changed.body).object();
        }
        // The caller who set the colour reads it, and the server's node holds it once the change is in.
        EXPECT_EQ(own["text_color"].toString(), c.textColor);
        EXPECT_EQ(own["auto_text_color"].toBool(true), c.automatic);
        const auto node = canvas->rootNode()->childNode(name);
        ASSERT_TRUE(node);
        const auto holdsAsSet = [&] {
            const auto attribute = node->childAttribute("auto-text-color");
            const Korrin::ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
            return simple &&
                   simple->serializedValue() == flag("auto-text-color", c.automatic)->asSimpleAttribute()->serializedValue();
        };
        ASSERT_TRUE(TestSupport::waitFor(holdsAsSet));
        const QByteArray storedText = node->childAttribute("text-color")->asSimpleAttribute()->serializedValue();
        // The node holds the text colour ahead of the background.
        QByteArrayList order;
        for (const auto& [attribute, value] : node->attributes())
            order << attribute;
        EXPECT_LT(order.indexOf("text-color"), order.indexOf("background-color")) << order.join(' ').constData();

        // Fresh readers: the shared view's list, its elements and a new caller's own copy of the canvas (a sync
        // client of it), then the one widget from the view and from such a copy.
        const auto reader = server->createAccount(QStringLiteral("colour-order-%1@example.org").arg(index), true);
        const QJsonObject listed = widget(expectEveryWayAlike(reader.token, "/notes"), id);
        EXPECT_EQ(listed["text_color"].toString(), c.textColor);
        EXPECT_EQ(listed["auto_text_color"].toBool(true), c.automatic);
        const QJsonObject one = QJsonDocument::fromJson(expectEveryWayAlike(reader.token, path)).object();
        EXPECT_EQ(one["text_color"].toString(), c.textColor);
        EXPECT_EQ(one["auto_text_color"].toBool(true), c.automatic);
        // No fresh reader wrote back what it read.
        EXPECT_EQ(node->childAttribute("text-color")->asSimpleAttribute()->serializedValue(), storedText);
        EXPECT_TRUE(holdsAsSet());
        ++index;
    }
}

} // namespace CanvasModelTest

namespace CanvasModelTest {

// The writer takes the values a note's text shows without the note, deriving the text colour itself: for
// every order of a note's colours and automatic flag, each in several forms, with the other values around
// them, and for the values only the note takes or that do not decode, it writes what the note gives, note
// after note, and the list reads as the elements and the caller's model write it.
TEST_F(NoteWidgetWriteTest, EveryOrderOfANotesColoursWritesWhatTheNoteItselfWrites)
{
    const auto colour = [&](const char* name, const Ferrow::ColorPMA& value) {
        Ostrel::AttributeT<Ferrow::ColorPMA> attribute(nullptr, name);
        attribute.setValue(value, Ostrel::Attribute::EXPLICIT);
        return stored(attribute);
    };
    const auto straight = [&](const char* name, const Ferrow::Color& value) {
        Ostrel::AttributeT<Ferrow::Color> attribute(nullptr, name);
        attribute.setValue(value, Ostrel::Attribute::EXPLICIT);
        return stored(attribute);
    };
    const auto flag = [&](const char* name, bool value) {
        Ostrel::AttributeT<bool> attribute(nullptr, name);
        attribute.setValue(value, Ostrel::Attribute::EXPLICIT);
        return stored(attribute);
    };
    const auto number = [&](const char* name, float value) {
        Ostrel::AttributeT<float> attribute(nullptr, name);
        attribute.setValue(value, Ostrel::Attribute::EXPLICIT);
        return stored(attribute);
    };
    const auto text = [&](const char* name, const QString& value) {
        Ostrel::AttributeT<QString> attribute(nullptr, name);
        attribute.setValue(value, Ostrel::Attribute::EXPLICIT);
        return stored(attribute);
    };
    const float nan = std::nanf("");
    const Ferrow::ColorPMA black(0.0f, 0.0f, 0.0f, 1.0f);
    const Ferrow::ColorPMA white(1.0f, 1.0f, 1.0f, 1.0f);
    const std::vector<std::shared_ptr<Korrin::ServerAttribute>> backgrounds = {
        colour("background-color", kDark),
        colour("background-color", kLight),
        colour("background-color", kMadeRed),
        colour("background-color", Ferrow::ColorPMA(0.2f, 0.2f, 0.2f, 0.0f)),
        colour("background-color", Ferrow::ColorPMA(nan, 0.5f, 0.5f, 1.0f)),
        straight("background-color", Ferrow::Color(0.9f, 0.9f, 0.9f, 1.0f)),
    };
    const std::vector<std::shared_ptr<Korrin::ServerAttribute>> textColours = {
        colour("text-color", kDark), colour("text-color", kLight), colour("text-color", black),
        colour("text-color", white), straight("text-color", Ferrow::Color(1.0f, 1.0f, 1.0f, 1.0f)),
    };
    const std::vector<std::shared_ptr<Korrin::ServerAttribute>> flags = {flag("auto-text-color", false),
                                                                        flag("auto-text-color", true)};
    const std::vector<const std::vector<std::shared_ptr<Korrin::ServerAttribute>>*> kinds = {&backgrounds, &textColours,
                                                                                            &flags};
    // Every order of every non-empty choice of the three kinds, with every form of each.
    std::vector<Attributes> shapes;
    const std::vector<std::vector<int>> orders = {{0}, {1}, {2}, {0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1},
                                                  {0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const std::vector<int>& order : orders) {
        std::vector<size_t> form(order.size(), 0);
        while (true) {
            Attributes attributes;
            for (size_t i = 0; i < order.size(); ++i)
                attributes.push_back((*kinds[size_t(order[i])])[form[i]]);
            shapes.push_back(attributes);
            size_t i = 0;
            while (i < form.size() && ++form[i] == kinds[size_t(order[i])]->size())
                form[i++] = 0;
            if (i == form.size())
                break;
        }
    }
    // The other values around the colours, in the first shapes.
    const Attributes others = {number("depth", 3.5f), number("scale", 2.0f), flag("pinned", true),
                               text("text", QStringLiteral("a\rb \"c\"")), text("title", QStringLiteral("T"))};
    for (size_t i = 0; i < others.size(); ++i) {
        shapes[i].insert(shapes[i].begin(), others.begin(), others.begin() + long(i) + 1);
        shapes[i + others.size()].insert(shapes[i + others.size()].end(), others.begin() + long(i), others.end());
    }
    // Values only the note takes, an unknown one, one of a type without a reader into the note and one
    // too short to decode.
    shapes.push_back({number("location-x", 12.0f), colour("background-color", kDark)});
    shapes.push_back({colour("background-color", kDark), number("width", 40.0f), flag("auto-text-color", false)});
    shapes.push_back({text("mood", QStringLiteral("calm")), colour("text-color", kLight)});
    shapes.push_back({Korrin::ServerAttributeSimple::createT<int>(canvas.get(), "pinned", 1)});
    shapes.push_back({std::make_shared<Korrin::ServerAttributeSimple>(canvas.get(), "background-color",
                                                                      QByteArray("\x01\x02", 2),
                                                                      Brisko::ValueTypeId::ColorPMA)});

    // Each node holds attributes of its own, copies of the shape's.
    const auto copies = [&](const Attributes& shape) {
        Attributes copied;
        for (const auto& attribute : shape)
            copied.push_back(std::make_shared<Korrin::ServerAttributeSimple>(
                canvas.get(), attribute->name(), attribute->asSimpleAttribute()->serializedValue(), attribute->typeId()));
        return copied;
    };
    std::vector<std::shared_ptr<Korrin::ServerNode>> nodes;
    for (size_t i = 0; i < shapes.size(); ++i) {
        const QByteArray name = "shape-" + QByteArray::number(qulonglong(i)).rightJustified(4, '0');
        addNote(canvas->rootNode(), name, copies(shapes[i]));
        nodes.push_back(canvas->rootNode()->childNode(name));
    }
    Calloway::NoteWidgetWriter writer(canvas->typeRegistry());
    Calloway::NoteWidgetWriter throughNote(canvas->typeRegistry());
    int decoded = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(nodes[i]->name.constData());
        QByteArray straightText;
        QByteArray noteText;
        Calloway::CompactJsonWriter straightJson(straightText);
        Calloway::CompactJsonWriter noteJson(noteText);
        const bool written = writer.write(straightJson, *nodes[i], "root");
        EXPECT_EQ(written, throughNote.writeThroughNote(noteJson, *nodes[i], "root"));
        EXPECT_EQ(straightText, noteText);
        decoded += written ? 1 : 0;
    }
    // An integer stored for the pinned flag reads as a client's copy reads it, in the flag's own form.
    EXPECT_EQ(decoded, int(nodes.size()) - 1);
    // The list holds the rest: a caller's own model takes no component of the location or size stored on its
    // own, and a value that does not decode leaves the list to that model.
    const size_t last = nodes.size() - 1;
    for (const size_t i : {last - 4, last - 3, last - 1, last})
        removeNode(nodes[i]);

    const auto restore = qScopeGuard([] { Calloway::TreeTextCache::setKeeping(true); });
    Calloway::TreeTextCache::setKeeping(false);
    const auto reader = server->createAccount(QStringLiteral("note-shapes-reader@example.org"), true);
    const QByteArray notes = expectEveryWayAlike(reader.token, "/notes");
    EXPECT_EQ(QJsonDocument::fromJson(notes).array().size(), int(nodes.size()) - 4 + 1) << notes.constData();
}

} // namespace CanvasModelTest
