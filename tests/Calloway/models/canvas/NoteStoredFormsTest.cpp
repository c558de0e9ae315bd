#include "WidgetTreeFixture.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/ServerCanvasView.h"
#include "Calloway/models/TreeTextCache.h"
#include "Calloway/registry/ModelRegistry.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/ValueTypeId.h"
#include "support/QtPrintTo.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace CanvasModelTest {

namespace {

namespace Id = Brisko::ValueTypeId;

// One form a note's value can take on the server: a sync client stores any type id with any bytes.
struct Form {
    uint32_t typeId;
    QByteArray bytes;
};

QByteArray floats(std::initializer_list<float> values)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    for (const float value : values)
        writer.write(value);
    return bundle.bytes();
}

QByteArray word(uint32_t value)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    writer.write(value);
    return bundle.bytes();
}

QByteArray utf8(const QString& text)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    writer.write(text);
    return bundle.bytes();
}

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The forms of each kind of value a note shows, odd ones among them.
std::vector<Form> numbers()
{
    return {{Id::Float, floats({12.0f})},   {Id::Float, floats({-3.5f})},    {Id::Float, floats({0.0f})},
            {Id::Float, floats({kNan})},    {Id::Float, floats({kInf})},     {Id::Float, floats({-kInf})},
            {Id::Float, floats({3.0e38f})}, {Id::Float, floats({1.0e-44f})}, {Id::Float, floats({0.25f})}};
}

std::vector<Form> flags()
{
    return {{Id::Bool, word(0)}, {Id::Bool, word(1)}, {Id::Bool, word(2)}};
}

std::vector<Form> texts()
{
    return {{Id::Text, utf8(QString())},
            {Id::Text, utf8(QStringLiteral("Hello"))},
            {Id::Text, utf8(QStringLiteral("line\r\n\"q\" \\ \u00e9 \U0001F600 </script>"))},
            {Id::Text, QByteArray("\x05\x00\x00\x00" "ab\0cd\0\0\0", 12)}};
}

std::vector<Form> colours()
{
    return {{Id::ColorPMA, floats({0.1f, 0.1f, 0.3f, 1.0f})},   {Id::ColorPMA, floats({1.0f, 0.95f, 0.6f, 1.0f})},
            {Id::ColorPMA, floats({0.45f, 0.45f, 0.45f, 0.5f})}, {Id::ColorPMA, floats({0.5f, 0.5f, 0.5f, 0.25f})},
            {Id::ColorPMA, floats({0.2f, 0.2f, 0.2f, 0.0f})},   {Id::ColorPMA, floats({0.5f, 0.5f, 0.5f, 2.0f})},
            {Id::ColorPMA, floats({-1.0f, 0.5f, 2.0f, -0.5f})}, {Id::ColorPMA, floats({0.5f, 0.5f, 0.5f, kNan})},
            {Id::ColorPMA, floats({1.0f, 0.0f, 0.0f, 1.0f})},   {Id::Color, floats({0.9f, 0.9f, 0.9f, 0.5f})},
            {Id::Color, floats({1.0f, 1.0f, 1.0f, 1.0f})},      {Id::Color, floats({0.1f, 0.2f, 0.3f, 0.0f})}};
}

std::vector<Form> pairs()
{
    return {{Id::Location2f, floats({40.0f, -25.0f})}, {Id::Location2f, floats({kNan, kInf})},
            {Id::Size2f, floats({320.0f, 180.0f})},     {Id::Size2f, floats({0.0f, -5.0f})},
            {Id::Vector2f, floats({7.0f, 8.0f})},       {Id::Vector2i, QByteArray("\x07\0\0\0\x08\0\0\0", 8)}};
}

// Forms of no kind the note holds, and bytes too short or too long for their type.
std::vector<Form> others()
{
    return {{Id::Int32, word(7)},
            {Id::UInt32, word(0xffffffffu)},
            {Id::Int64, QByteArray("\x01\0\0\0\0\0\0\0", 8)},
            {Id::Float, QByteArray("\x01", 1)},
            {Id::Float, floats({5.0f, 6.0f, 7.0f})},
            {Id::ColorPMA, floats({0.5f, 0.5f})},
            {Id::ColorPMA, floats({0.5f, 0.0f, 0.0f, 0.5f, 9.0f})},
            {Id::Text, QByteArray("\xff\0\0\0", 4)},
            {Id::Bool, QByteArray()},
            {Id::Text, QByteArray()},
            {Id::BezierNode, floats({1, 2, 3, 4, 5, 6, 7, 8, 9})}};
}

std::vector<Form> every()
{
    std::vector<Form> all;
    for (const auto& kind : {numbers(), flags(), texts(), colours(), pairs(), others()})
        all.insert(all.end(), kind.begin(), kind.end());
    return all;
}

// Each attribute of a note, with the forms of its own kind.
struct NoteAttribute {
    QByteArray name;
    std::vector<Form> (*ownForms)();
};
const NoteAttribute kAttributes[] = {
    {"location", pairs},     {"location-x", numbers}, {"location-y", numbers},       {"depth", numbers},
    {"size", pairs},         {"width", numbers},      {"height", numbers},           {"scale", numbers},
    {"pinned", flags},       {"text", texts},         {"background-color", colours}, {"title", texts},
    {"text-color", colours}, {"auto-text-color", flags},
};

// A note's stored values, in the node's order.
struct Shape {
    std::vector<std::pair<QByteArray, Form>> values;
};

std::string describe(const Shape& shape)
{
    std::string text;
    for (const auto& value : shape.values)
        text += value.first.toStdString() + "=" + std::to_string(value.second.typeId) + ":" +
                value.second.bytes.toHex().toStdString() + " ";
    return text;
}

// Shapes a seeded generator makes: each attribute present or not, in any order, mostly of its own kind.
std::vector<Shape> randomShapes(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    const std::vector<Form> all = every();
    std::vector<Shape> shapes;
    for (size_t i = 0; i < count; ++i) {
        Shape shape;
        for (const NoteAttribute& attribute : kAttributes) {
            if (random() % 2)
                continue;
            const std::vector<Form> own = attribute.ownForms();
            const Form form = random() % 4 ? own[random() % own.size()] : all[random() % all.size()];
            shape.values.emplace_back(attribute.name, form);
        }
        std::shuffle(shape.values.begin(), shape.values.end(), random);
        shapes.push_back(shape);
    }
    return shapes;
}

// Every caller reading a canvas from the server's tree must read what a caller's own model of the canvas (a sync
// client's copy, which answered before) reads, for every value a sync client can store on a note: lists written
// straight from the values and through elements, single reads and the answers of changes.
class NoteStoredFormsTest : public WidgetTreeTest {
protected:
    void SetUp() override
    {
        WidgetTreeTest::SetUp();
        if (HasFatalFailure())
            return;
        // Lists are written anew each time, so that each way of writing them is compared.
        Calloway::TreeTextCache::setKeeping(false);
        viewReader = server->createAccount(QStringLiteral("stored-forms-view@example.org"), true).token;
        modelReader = server->createAccount(QStringLiteral("stored-forms-model@example.org"), true).token;
    }
    std::shared_ptr<Korrin::ServerNode> addNote(const QByteArray& name, const Shape& shape)
    {
        const auto node = addNode(canvas->rootNode(), "brevia_note", name);
        canvas->runOnBehalfOf(nullptr, [&] {
            for (const auto& value : shape.values)
                node->addChildAttribute(std::make_shared<Korrin::ServerAttributeSimple>(
                                            canvas.get(), value.first, value.second.bytes, value.second.typeId),
                                        false);
        });
        return node;
    }

    struct Answer {
        int status = 0;
        QByteArray body;
        bool fromView = false;
    };
    // A read by a caller with no model of its own, from the view where it answers.
    Answer viewRead(const std::string& route, bool direct = true)
    {
        registry().unsubscribeUnusedDocuments(0);
        EXPECT_EQ(registry().modelCount(), 0u);
        Calloway::ServerCanvasView::setWritingNotesDirectly(direct);
        const auto answer = as(viewReader, base + route);
        Calloway::ServerCanvasView::setWritingNotesDirectly(true);
        return {answer.status, answer.body, registry().modelCount() == 0};
    }
    // The same read by a caller with a model of its own.
    Answer modelRead(const std::string& route)
    {
        Calloway::ModelRegistry::setSharingReads(false);
        const auto answer = as(modelReader, base + route);
        Calloway::ModelRegistry::setSharingReads(true);
        return {answer.status, answer.body, false};
    }

    // Compares the lists of the canvas as it stands; whether the view wrote both of its own. An answer the view
    // left to a model is compared by its status only: on a canvas holding a value a copy cannot read, each copy
    // takes the canvas again and again, and two copies answer as far as each has got.
    bool listsAlike(const std::string& what)
    {
        const Answer direct = viewRead("/notes");
        const Answer elements = viewRead("/notes", false);
        const Answer own = modelRead("/notes");
        EXPECT_EQ(own.status, 200) << what;
        EXPECT_EQ(direct.status, own.status) << what;
        if (direct.fromView) {
            EXPECT_EQ(direct.body, own.body) << what;
        }
        EXPECT_EQ(elements.status, own.status) << what;
        if (elements.fromView) {
            EXPECT_EQ(elements.body, own.body) << what;
        }
        return direct.fromView && elements.fromView;
    }

    // Compares the single reads of the named notes, the view's first, so that the model is made once for them
    // all; how many the view answered.
    int readsAlike(const std::vector<QByteArray>& names, const std::vector<std::string>& what)
    {
        std::vector<Answer> views;
        for (const QByteArray& name : names)
            views.push_back(viewRead("/notes/" + name.toStdString()));
        int read = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            const Answer own = modelRead("/notes/" + names[i].toStdString());
            EXPECT_EQ(views[i].status, own.status) << what[i];
            if (views[i].fromView) {
                EXPECT_EQ(views[i].body, own.body) << what[i];
            }
            read += views[i].fromView ? 1 : 0;
        }
        return read;
    }

    // Adds the shapes in batches, compares each batch's lists and each note's single read, and removes them.
    // A batch the view does not list (a value of one of its notes does not decode) is compared again note by
    // note, each alone on the canvas, so that every note the view writes is compared.
    // Returns how many notes the view listed and how many it read alone.
    std::pair<int, int> compare(const std::vector<Shape>& shapes, const QByteArray& prefix)
    {
        constexpr size_t kBatch = 8;
        int listed = 0;
        int read = 0;
        for (size_t first = 0; first < shapes.size(); first += kBatch) {
            const size_t end = std::min(shapes.size(), first + kBatch);
            std::vector<QByteArray> names;
            std::vector<std::string> what;
            std::vector<std::shared_ptr<Korrin::ServerNode>> nodes;
            for (size_t i = first; i < end; ++i) {
                names.push_back(prefix + QByteArray::number(qulonglong(i)).rightJustified(4, '0'));
                what.push_back(names.back().toStdString() + " " + describe(shapes[i]));
                nodes.push_back(addNote(names.back(), shapes[i]));
            }
            const bool batchListed = listsAlike(what.front());
            if (batchListed) {
                listed += int(nodes.size());
                read += readsAlike(names, what);
            }
            for (const auto& node : nodes)
                removeNode(node);
            if (batchListed)
                continue;
            for (size_t i = 0; i < names.size(); ++i) {
                const auto alone = addNote(names[i], shapes[first + i]);
                listed += listsAlike(what[i]) ? 1 : 0;
                read += readsAlike({names[i]}, {what[i]});
                removeNode(alone);
            }
        }
        return {listed, read};
    }

    QString viewReader;
    QString modelReader;
};

} // namespace

TEST_F(NoteStoredFormsTest, EveryStoredFormOfEachNoteValueReadsAsACallersOwnModelReadsIt)
{
    // Each attribute alone in every form, then each form of its kind before and after a dark background and a text.
    std::vector<Shape> shapes;
    const std::vector<Form> all = every();
    const Form dark{Id::ColorPMA, floats({0.1f, 0.1f, 0.3f, 1.0f})};
    const Form hello{Id::Text, utf8(QStringLiteral("Hello"))};
    for (const NoteAttribute& attribute : kAttributes) {
        for (const Form& form : all)
            shapes.push_back({{{attribute.name, form}}});
        for (const Form& form : attribute.ownForms()) {
            shapes.push_back({{{"background-color", dark}, {"text", hello}, {attribute.name, form}}});
            shapes.push_back({{{attribute.name, form}, {"text", hello}, {"background-color", dark}}});
        }
    }
    // Both components of a place and of a size, with and without the whole value.
    const Form twelve{Id::Float, floats({12.0f})};
    const Form place{Id::Location2f, floats({40.0f, -25.0f})};
    const Form extent{Id::Size2f, floats({320.0f, 180.0f})};
    shapes.push_back({{{"location-x", twelve}, {"location-y", twelve}}});
    shapes.push_back({{{"location", place}, {"location-x", twelve}}});
    shapes.push_back({{{"location-y", twelve}, {"location", place}}});
    shapes.push_back({{{"width", twelve}, {"height", twelve}}});
    shapes.push_back({{{"size", extent}, {"height", twelve}}});
    const std::pair<int, int> answered = compare(shapes, "form-");
    // The view writes most of them itself: only what it cannot write as the model does is left to the model.
    EXPECT_GT(answered.first, int(shapes.size()) * 3 / 4);
    EXPECT_GT(answered.second, int(shapes.size()) * 3 / 4);
}

TEST_F(NoteStoredFormsTest, NotesOfRandomStoredValuesReadAsACallersOwnModelReadsThem)
{
    const std::vector<Shape> shapes = randomShapes(160, 20261229u);
    const std::pair<int, int> answered = compare(shapes, "random-");
    EXPECT_GT(answered.first, int(shapes.size()) / 2);
    EXPECT_GT(answered.second, int(shapes.size()) / 2);
}

TEST_F(NoteStoredFormsTest, AChangeOfANoteOfStoredValuesIsAnsweredAsACallersOwnModelAnswersIt)
{
    // Twin notes of the same values: one changed by a caller with no model, the other by a caller with one.
    const QJsonObject changes[] = {
        {{"text", "Edited"}},
        {{"background_color", "#80808080"}},
        {{"location", QJsonObject{{"x", 5}, {"y", 6}}}},
        {{"auto_text_color", false}},
        {{"title", "Titled"}, {"pinned", true}},
        {{"size", QJsonObject{{"width", 50}, {"height", 60}}}, {"scale", 2}},
        {{"text_color", "#00ff00ff"}},
    };
    const std::vector<Shape> shapes = randomShapes(42, 7u);
    int fromView = 0;
    for (size_t i = 0; i < shapes.size(); ++i) {
        const QByteArray body = QJsonDocument(changes[i % std::size(changes)]).toJson(QJsonDocument::Compact);
        SCOPED_TRACE(describe(shapes[i]) + body.toStdString());
        const QByteArray viewName = "twin-view-" + QByteArray::number(qulonglong(i));
        const QByteArray modelName = "twin-model-" + QByteArray::number(qulonglong(i));
        addNote(viewName, shapes[i]);
        addNote(modelName, shapes[i]);

        registry().unsubscribeUnusedDocuments(0);
        const auto viewAnswer =
            server->requestAs(viewReader, "PATCH", base + "/notes/" + viewName.toStdString(), body);
        const bool answeredByView = registry().modelCount() == 0;
        fromView += answeredByView ? 1 : 0;
        Calloway::ModelRegistry::setSharingReads(false);
        const auto ownAnswer =
            server->requestAs(modelReader, "PATCH", base + "/notes/" + modelName.toStdString(), body);
        Calloway::ModelRegistry::setSharingReads(true);
        EXPECT_EQ(viewAnswer.status, ownAnswer.status);
        // What the view left to a model is that model's answer, which two models give as far as each has taken
        // a canvas holding an unreadable value again.
        if (answeredByView) {
            EXPECT_EQ(QByteArray(viewAnswer.body).replace(viewName, modelName), ownAnswer.body);
        }
    }
    EXPECT_GT(fromView, int(shapes.size()) / 2);
}

TEST_F(NoteStoredFormsTest, OnACanvasHoldingAnUnreadableValueTheViewAnswersOtherNotesOnlyAsACallersOwnModelDoes)
{
    // A client's copy cannot read a value too short for its attribute's form; it takes the canvas again and again
    // onto the notes it holds, and a note whose text colour is stored ahead of a background deriving another
    // then reads as the copy's history has it: its text colour is the stored one once it is taken twice, the
    // derived one before. Whatever the view answers itself must be what the model answers.
    const Form dark{Id::ColorPMA, floats({0.1f, 0.1f, 0.3f, 1.0f})};
    const Form pale{Id::ColorPMA, floats({1.0f, 0.95f, 0.6f, 1.0f})};
    const Form green{Id::ColorPMA, floats({0.2f, 0.8f, 0.2f, 1.0f})};
    const Form hello{Id::Text, utf8(QStringLiteral("Hello"))};
    const Form off{Id::Bool, word(0)};
    const std::vector<Shape> shapes = {
        {{{"text-color", green}, {"background-color", dark}}},
        {{{"text-color", green}, {"text", hello}, {"background-color", pale}}},
        {{{"text-color", pale}, {"background-color", dark}, {"auto-text-color", off}}},
        {{{"background-color", dark}, {"text-color", green}, {"text", hello}}},
        {{{"text", hello}, {"background-color", dark}, {"auto-text-color", off}}},
    };
    const QJsonObject changes[] = {
        {{"text", "Edited"}},
        {{"background_color", "#80808080"}},
        {{"auto_text_color", false}},
        {{"location", QJsonObject{{"x", 5}, {"y", 6}}}},
    };
    const std::pair<QByteArray, Form> unreadable[] = {
        {"background-color", {Id::ColorPMA, floats({0.5f, 0.5f})}},
        {"depth", {Id::Float, QByteArray("\x01", 1)}},
    };
    for (const auto& value : unreadable) {
        SCOPED_TRACE(describe({{value}}));
        // Notes of each shape ahead of the unreadable value in the tree's order and after it.
        std::vector<QByteArray> names;
        std::vector<std::string> what;
        std::vector<std::shared_ptr<Korrin::ServerNode>> nodes;
        for (const char* prefix : {"a-", "z-"}) {
            for (size_t i = 0; i < shapes.size(); ++i) {
                names.push_back(prefix + QByteArray::number(qulonglong(i)));
                what.push_back(names.back().toStdString() + " " + describe(shapes[i]));
                nodes.push_back(addNote(names.back(), shapes[i]));
            }
        }
        const auto broken = addNote("m-broken", {{value}});
        int read = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            const Answer view = viewRead("/notes/" + names[i].toStdString());
            const Answer own = modelRead("/notes/" + names[i].toStdString());
            EXPECT_EQ(view.status, own.status) << what[i];
            if (view.fromView) {
                EXPECT_EQ(view.body, own.body) << what[i];
            }
            read += view.fromView ? 1 : 0;
        }

        // Twin notes of each shape, one changed by a caller with no model, the other by a caller with one.
        for (size_t i = 0; i < shapes.size(); ++i) {
            for (const QJsonObject& change : changes) {
                const QByteArray body = QJsonDocument(change).toJson(QJsonDocument::Compact);
                SCOPED_TRACE(describe(shapes[i]) + body.toStdString());
                const QByteArray viewName = "t-view-" + QByteArray::number(qulonglong(i));
                const QByteArray modelName = "t-model-" + QByteArray::number(qulonglong(i));
                const auto viewNote = addNote(viewName, shapes[i]);
                const auto modelNote = addNote(modelName, shapes[i]);
                registry().unsubscribeUnusedDocuments(0);
                const auto viewAnswer =
                    server->requestAs(viewReader, "PATCH", base + "/notes/" + viewName.toStdString(), body);
                const bool fromView = registry().modelCount() == 0;
                Calloway::ModelRegistry::setSharingReads(false);
                const auto ownAnswer =
                    server->requestAs(modelReader, "PATCH", base + "/notes/" + modelName.toStdString(), body);
                Calloway::ModelRegistry::setSharingReads(true);
                EXPECT_EQ(ownAnswer.status, 200);
                EXPECT_EQ(viewAnswer.status, ownAnswer.status);
                if (fromView) {
                    EXPECT_EQ(QByteArray(viewAnswer.body).replace(viewName, modelName), ownAnswer.body);
                }
                read += fromView ? 1 : 0;
                removeNode(viewNote);
                removeNode(modelNote);
            }
        }
        // The notes that read the same however often they are taken are still the view's.
        EXPECT_GT(read, 0);

        // Without the unreadable value the view answers them all itself again.
        removeNode(broken);
        EXPECT_EQ(readsAlike(names, what), int(names.size()));
        for (const auto& node : nodes)
            removeNode(node);
    }
}

} // namespace CanvasModelTest
