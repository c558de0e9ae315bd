/*
 * Exercises the canvas background and colour preset routes over HTTP, mostly by sending a PATCH,
 * checking the reply and then reading the same target again. The fixture builds one canvas with a
 * stored background node and two callers, the admin and a viewer, and the helpers send as the
 * admin unless a token is given. Each test takes a snapshot of the JSON first or as it goes, and
 * later comparisons use the whole object, so a stray change to an unrelated member also fails.
 * Changes made by the admin reach the viewer with a delay, so those reads are polled.
 */
#include "WidgetTreeFixture.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/WidgetJson.h"
#include "Calloway/models/WidgetTreeModel.h"
#include "Calloway/registry/ModelFactories.h"

#include "quillon/operators/ColorPresetDefaults.h"
#include "support/QtPrintTo.h"

namespace CanvasModelTest {

namespace {

// The canvas background and the colour presets through their canvas routes, with a second caller, whose
// own client copy of the canvas reads them back, allowed to view the canvas only.
class CanvasBackgroundTest : public WidgetTreeTest {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base set-up returns only from that function, so the check below
        // is needed to stop here as well.
        WidgetTreeTest::SetUp();
        if (HasFatalFailure())
            return;
        // The canvas models the callers' requests make, for the operation that no route reaches.
        auto& factories = server->calloway().modelFactories();
        // The init capture copies the current factory before the assignment replaces it, so the
        // wrapper calls the earlier factory and not itself. It also writes to the fixture through
        // this, so the fixture has to be alive whenever a model is made.
        factories.widgetTreeModel = [this, make = factories.widgetTreeModel](const auto& owner, const Korrin::User& user,
                                                                            const auto& connection) {
            auto model = make(owner, user, connection);
            // Models made for the viewer pass through unrecorded. If several are made for the
            // admin, the latest one is kept.
            if (user.id == server->admin().user.id)
                adminModel = model;
            return model;
        };
        // The server adds the background when it loads a canvas; this one is stored without it.
        addNode(canvas->rootNode(), "brevia_canvas_background", "background");
        // View permission is granted before the viewer's first read, and the wait below holds the
        // tests back until the background is readable with the viewer's token.
        ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
        viewer = server->createAccount(QStringLiteral("viewer@example.org"));
        ASSERT_TRUE(TestSupport::waitFor([&] { return as(viewer.token, backgroundPath()).status == 200; }));
    }

    // An empty token stands for the admin, so leaving it out sends the change as the caller who
    // may edit.
    TestSupport::HttpTestResponse patch(const std::string& target, const QJsonObject& body, const QString& token = {})
    {
        return server->requestAs(token.isEmpty() ? server->admin().token : token, "PATCH", target,
                                 QJsonDocument(body).toJson());
    }
    std::string backgroundPath() const { return base + "/background"; }
    std::string presetsPath() const { return base + "/color-presets"; }
    // The status is not checked here. A body that is not a JSON object gives an empty object,
    // which then fails the comparison in the caller.
    QJsonObject read(const std::string& target, const QString& token = {})
    {
        return QJsonDocument::fromJson(as(token.isEmpty() ? server->admin().token : token, target).body).object();
    }

    TestSupport::CallowayTestServer::Account viewer;
    // Held weakly so that the fixture does not extend the model's life; a user has to lock it and
    // check the result.
    std::weak_ptr<Calloway::DocumentModel> adminModel;
};

// Keeps the order of the list, since the JSON arrays are compared element by element.
QJsonArray colorTexts(const QList<Ferrow::ColorPMA>& colors)
{
    QJsonArray texts;
    for (const Ferrow::ColorPMA& color : colors)
        texts.append(Calloway::colorText(color));
    return texts;
}

// Replaces or adds single members inside the object stored under key and leaves its other members
// alone. With key haze and speed 2, the remaining haze members stay as they were.
QJsonObject merged(QJsonObject object, const QString& key, const QJsonObject& members)
{
    QJsonObject inner = object[key].toObject();
    for (auto it = members.begin(); it != members.end(); ++it)
        inner.insert(it.key(), it.value());
    // toObject returned a copy, so the changed inner object has to be put back under its key.
    object.insert(key, inner);
    return object;
}

} // namespace

TEST_F(CanvasBackgroundTest, ABackgroundChangeIsReadWholeFirstAndReachesAnotherClient)
{
    const QJsonObject before = read(backgroundPath());
    ASSERT_EQ(before["widget_type"], "CanvasBackground") << QJsonDocument(before).toJson().constData();
    ASSERT_EQ(before["type"], "solid_color");

    const struct {
        // The first and third rows pair a valid member with a bad type, so a handler that applied
        // members one by one would leave the red colour or the speed behind.
        QJsonObject body;
        QString text;
    } refusals[] = {
        {{{"type", "grid"}, {"background_color", "#ff0000"}}, "Unsupported type: grid"},
        {{{"type", "image"}, {"image", QJsonObject{{"fit", "center"}}}}, "Unsupported image fit type: center"},
        {{{"haze", QJsonObject{{"speed", 2}}}, {"type", 1}}, "Unsupported type: 1"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(QJsonDocument(r.body).toJson(QJsonDocument::Compact).toStdString());
        const auto answer = patch(backgroundPath(), r.body);
        EXPECT_EQ(answer.status, 400) << answer.body.constData();
        EXPECT_EQ(QJsonDocument::fromJson(answer.body).object()["msg"], r.text) << answer.body.constData();
        EXPECT_EQ(read(backgroundPath()), before);
    }

    // A non-boolean visibility keeps the grid; haze values leave the type; the fit ignores a hash.
    const struct {
        QJsonObject body;
        // The rows run in order on the same canvas and add up: the third one still expects the
        // haze speed of 2 set by the second.
        QJsonObject expected;
    } changes[] = {
        {{{"grid", QJsonObject{{"visible", "yes"}}}}, before},
        {{{"haze", QJsonObject{{"speed", 2}}}}, merged(before, "haze", {{"speed", 2}})},
        {{{"image", QJsonObject{{"fit", "tile"}, {"hash", "x"}}}},
         merged(merged(before, "haze", {{"speed", 2}}), "image", {{"fit", "tile"}})},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(QJsonDocument(c.body).toJson(QJsonDocument::Compact).toStdString());
        const auto answer = patch(backgroundPath(), c.body);
        // Fatal, because the later rows and the patch after the loop build on this change.
        ASSERT_EQ(answer.status, 200) << answer.body.constData();
        EXPECT_EQ(QJsonDocument::fromJson(answer.body).object(), c.expected) << answer.body.constData();
    }
    // One request mixes usable and unusable values: the grid's visibility is applied, while its
    // colour, the number 7, is ignored without refusing the rest.
    const auto typed = patch(backgroundPath(), {{"type", "haze"},
                                                {"background_color", "#ff0000"},
                                                {"grid", QJsonObject{{"visible", false}, {"color", 7}}}});
    ASSERT_EQ(typed.status, 200) << typed.body.constData();
    const QJsonObject after = QJsonDocument::fromJson(typed.body).object();
    EXPECT_EQ(after["type"], "haze");
    // Colours come back with alpha, so the opaque #ff0000 reads as #ff0000ff.
    EXPECT_EQ(after["background_color"], "#ff0000ff");
    EXPECT_EQ(after["grid"], QJsonObject({{"visible", false}, {"color", before["grid"]["color"]}}));
    // Switching the type to haze keeps the speed stored earlier.
    EXPECT_EQ(after["haze"], merged(before, "haze", {{"speed", 2}})["haze"]);

    // The viewer's own copy of the canvas gets the change through the server.
    EXPECT_TRUE(TestSupport::waitFor([&] { return read(backgroundPath(), viewer.token) == after; }))
        << QJsonDocument(read(backgroundPath(), viewer.token)).toJson().constData();
}

TEST_F(CanvasBackgroundTest, PresetsAreSetWholeOrNotAtAllAndTheConnectorListFollowsThePenColours)
{
    // The connector list is sent as green but comes back as the annotation's red. A single string,
    // as for note_text, becomes a list of one, and an empty array is accepted as an empty list.
    const auto set = patch(presetsPath(), {{"annotation", QJsonArray{"#ff0000"}},
                                           {"connector", QJsonArray{"#00ff00"}},
                                           {"note_text", "#0000ff"},
                                           {"note_background", QJsonArray{}}});
    ASSERT_EQ(set.status, 200) << set.body.constData();
    const QJsonObject presets = QJsonDocument::fromJson(set.body).object();
    EXPECT_EQ(presets, QJsonObject({{"annotation", QJsonArray{"#ff0000ff"}},
                                    {"connector", QJsonArray{"#ff0000ff"}},
                                    {"note_text", QJsonArray{"#0000ffff"}},
                                    {"note_background", QJsonArray{}}}))
        << set.body.constData();
    EXPECT_EQ(read(presetsPath()), presets);

    const struct {
        // The first row carries a valid annotation beside the bad note_text, so the unchanged read
        // afterwards shows that nothing was applied. An object holding a colour is no substitute
        // for an array, and null is refused rather than taken as an empty or absent list.
        QJsonObject body;
        QString text;
    } refusals[] = {
        {{{"annotation", QJsonArray{"#00ff00"}}, {"note_text", 5}}, "note_text must be array of colors"},
        {{{"note_background", QJsonObject{{"a", "#00ff00"}}}}, "note_background must be array of colors"},
        {{{"annotation", QJsonValue::Null}}, "annotation must be array of colors"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(QJsonDocument(r.body).toJson(QJsonDocument::Compact).toStdString());
        const auto answer = patch(presetsPath(), r.body);
        EXPECT_EQ(answer.status, 400) << answer.body.constData();
        EXPECT_EQ(QJsonDocument::fromJson(answer.body).object()["msg"], r.text) << answer.body.constData();
        EXPECT_EQ(read(presetsPath()), presets);
    }
    // The viewer's copy reads the same lists.
    EXPECT_TRUE(TestSupport::waitFor([&] { return read(presetsPath(), viewer.token) == presets; }));

    // A reset gives the pen colours to the annotation and connector lists and keeps the note text colours.
    const auto model = std::dynamic_pointer_cast<Calloway::WidgetTreeModel>(adminModel.lock());
    // Null if the model has already gone or is of another type. The shared pointer keeps it alive
    // until the reset has finished.
    ASSERT_TRUE(model);
    const QJsonObject reset = server->await(model->resetColorPresetsToServerDefaults()).toObject();
    const Quillon::ColorPresetDefaults defaults = Quillon::effectiveColorPresetDefaults();
    // With no default pen colours, the annotation and connector checks would merely compare empty
    // lists.
    ASSERT_FALSE(defaults.annotationColorPresets.isEmpty());
    const QJsonObject expected{{"annotation", colorTexts(defaults.annotationColorPresets)},
                               {"connector", colorTexts(defaults.annotationColorPresets)},
                               {"note_text", QJsonArray{"#0000ffff"}},
                               {"note_background", colorTexts(defaults.noteBackgroundColorPresets)}};
    EXPECT_EQ(reset, expected);
    EXPECT_TRUE(TestSupport::waitFor([&] { return read(presetsPath(), viewer.token) == expected; }));
}

TEST_F(CanvasBackgroundTest, AViewOnlyCallerChangesNeitherBackgroundNorPresets)
{
    const QJsonObject background = read(backgroundPath());
    const QJsonObject presets = read(presetsPath());
    // The grid row has a type that gets a 400 for the admin. Here it must give the 403 text, which
    // shows that permission is decided before the type is looked at.
    const struct {
        std::string target;
        QJsonObject body;
        QString text;
    } cases[] = {
        {backgroundPath(), {{"type", "haze"}}, "View-only users cannot change the canvas background"},
        {backgroundPath(), {{"type", "grid"}}, "View-only users cannot change the canvas background"},
        {presetsPath(), {{"annotation", QJsonArray{"#ff0000"}}}, "View-only users cannot change color presets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto answer = patch(c.target, c.body, viewer.token);
        EXPECT_EQ(answer.status, 403) << answer.body.constData();
        EXPECT_EQ(QJsonDocument::fromJson(answer.body).object()["msg"], c.text) << answer.body.constData();
    }
    // The viewer's own copy is read too, since a refused change must not linger there while the
    // admin's view stays correct.
    EXPECT_EQ(read(backgroundPath(), viewer.token), background);
    EXPECT_EQ(read(backgroundPath()), background);
    EXPECT_EQ(read(presetsPath()), presets);
}

} // namespace CanvasModelTest
