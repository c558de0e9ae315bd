#include "RequestParams.h"

#include "Calloway/rest/JsonParseHelpers.h"

#include "support/QtPrintTo.h"

#include <gtest/gtest.h>


namespace {

using Calloway::parseBool;
using Calloway::parseBoolToOpt;

struct Case {
    const char* what;
    QString body; // a JSON object, or a query when it starts with '?'
};

QVariantMap params(const QString& body)
{
    return bodyParams(body);
}

TEST(ParameterReadersTest, NumericTypes)
{
    for (QVariant::Type type : {QVariant::Int, QVariant::UInt, QVariant::LongLong, QVariant::ULongLong, QVariant::Double})
        EXPECT_TRUE(Calloway::isNumeric(type)) << QVariant::typeToName(type);
    for (QVariant::Type type : {QVariant::Bool, QVariant::String, QVariant::Map, QVariant::List, QVariant::Invalid})
        EXPECT_FALSE(Calloway::isNumeric(type)) << QVariant::typeToName(type);
}

TEST(ParameterReadersTest, Float)
{
    struct FloatCase {
        Case c;
        float expected;
    };
    const FloatCase cases[] = {
        {{"absent", R"({"other": 3})"}, -1},
        {{"integer", R"({"width": 3})"}, 3},
        {{"double", R"({"width": 2.5})"}, 2.5f},
        {{"negative", R"({"width": -7.25})"}, -7.25f},
        {{"text", R"({"width": "3"})"}, -1},
        {{"boolean", R"({"width": true})"}, -1},
        {{"null", R"({"width": null})"}, -1},
        {{"object", R"({"width": {"x": 1}})"}, -1},
        {{"query text", "?width=100"}, -1},
        // Narrowing is QVariant::toFloat's.
        {{"beyond float", R"({"width": 1e300})"}, QVariant(1e300).toFloat()},
        {{"beyond float, negative", R"({"width": -1e300})"}, QVariant(-1e300).toFloat()},
    };
    for (const FloatCase& c : cases)
        EXPECT_EQ(Calloway::parseFloat(params(c.c.body), QStringLiteral("width"), -1), c.expected) << c.c.what;
}

TEST(ParameterReadersTest, String)
{
    struct StringCase {
        Case c;
        QString expected;
    };
    const StringCase cases[] = {
        {{"absent", R"({})"}, QStringLiteral("default")},
        {{"text", R"({"title": "Plan"})"}, QStringLiteral("Plan")},
        {{"empty text", R"({"title": ""})"}, QString()},
        {{"non-ASCII", R"({"title": "Übersicht ✓"})"}, QStringLiteral("Übersicht ✓")},
        {{"number", R"({"title": 5})"}, QStringLiteral("default")},
        {{"boolean", R"({"title": false})"}, QStringLiteral("default")},
        {{"null", R"({"title": null})"}, QStringLiteral("default")},
        {{"array", R"({"title": ["a"]})"}, QStringLiteral("default")},
        {{"query text", "?title=Plan"}, QStringLiteral("Plan")},
    };
    for (const StringCase& c : cases)
        EXPECT_EQ(Calloway::parseString(params(c.c.body), QStringLiteral("title"), QStringLiteral("default")),
                  c.expected)
            << c.c.what;
}

TEST(ParameterReadersTest, Bool)
{
    struct BoolCase {
        Case c;
        std::optional<bool> expected;
    };
    const BoolCase cases[] = {
        {{"absent", R"({})"}, std::nullopt},
        {{"true", R"({"pinned": true})"}, true},
        {{"false", R"({"pinned": false})"}, false},
        {{"number", R"({"pinned": 1})"}, std::nullopt},
        {{"text", R"({"pinned": "true"})"}, std::nullopt},
        {{"null", R"({"pinned": null})"}, std::nullopt},
        {{"query text", "?pinned=true"}, std::nullopt},
    };
    for (const BoolCase& c : cases) {
        const QVariantMap map = params(c.c.body);
        EXPECT_EQ(parseBoolToOpt(map, QStringLiteral("pinned")), c.expected) << c.c.what;
        EXPECT_EQ(parseBool(map, QStringLiteral("pinned"), true), c.expected.value_or(true)) << c.c.what;
        EXPECT_EQ(parseBool(map, QStringLiteral("pinned"), false), c.expected.value_or(false)) << c.c.what;
    }
}

TEST(ParameterReadersTest, Color)
{
    struct ColorCase {
        Case c;
        std::optional<Ferrow::ColorPMA> expected; // empty: the optional reader gives nothing
    };
    const float half = 128.0f / 255.0f;
    const ColorCase cases[] = {
        {{"absent", R"({})"}, std::nullopt},
        {{"six digits", R"({"background_color": "#00FF00"})"}, Ferrow::ColorPMA(0, 1, 0, 1)},
        {{"eight digits, alpha last", R"({"background_color": "#FF000080"})"}, Ferrow::ColorPMA(half * 1, 0, 0, half)},
        {{"lower case", R"({"background_color": "#ff000080"})"}, Ferrow::ColorPMA(half * 1, 0, 0, half)},
        {{"transparent", R"({"background_color": "#FFFFFF00"})"}, Ferrow::ColorPMA(0, 0, 0, 0)},
        {{"malformed text is opaque black", R"({"background_color": "#GG"})"}, Ferrow::ColorPMA(0, 0, 0, 1)},
        {{"number", R"({"background_color": 16711680})"}, std::nullopt},
        {{"null", R"({"background_color": null})"}, std::nullopt},
        {{"query text", "?background_color=#0000FF"}, Ferrow::ColorPMA(0, 0, 1, 1)},
    };
    const Ferrow::ColorPMA fallback(half * 1, half * 1, half * 1, half); // "#FFFFFF80"
    for (const ColorCase& c : cases) {
        const QVariantMap map = params(c.c.body);
        EXPECT_EQ(Calloway::parseColorToOpt(map, QStringLiteral("background_color")), c.expected) << c.c.what;
        EXPECT_EQ(Calloway::parseColor(map, QStringLiteral("background_color"), "#FFFFFF80"),
                  c.expected.value_or(fallback))
            << c.c.what;
    }
    EXPECT_EQ(Calloway::parseColor({}, QStringLiteral("c"), "#000000FF"), Ferrow::ColorPMA(0, 0, 0, 1));
}

TEST(ParameterReadersTest, Location)
{
    struct LocationCase {
        Case c;
        Zephrin::Vector2T<float> expected;
    };
    const Zephrin::Vector2T<float> fallback(-1, -2);
    const LocationCase cases[] = {
        {{"absent", R"({})"}, fallback},
        {{"both members", R"({"location": {"x": 10, "y": 5.5}})"}, {10, 5.5f}},
        {{"extra member", R"({"location": {"x": 1, "y": 2, "z": 3}})"}, {1, 2}},
        {{"one member", R"({"location": {"x": 10}})"}, fallback},
        {{"number in a string", R"({"location": {"x": "10", "y": 5}})"}, fallback},
        {{"boolean member", R"({"location": {"x": true, "y": 5}})"}, fallback},
        {{"array", R"({"location": [10, 5]})"}, fallback},
        {{"text", R"({"location": "10,5"})"}, fallback},
        {{"null", R"({"location": null})"}, fallback},
        {{"query text", "?location=10"}, fallback},
        {{"beyond float", R"({"location": {"x": 1e300, "y": 0}})"}, {QVariant(1e300).toFloat(), 0}},
    };
    for (const LocationCase& c : cases)
        EXPECT_EQ(Calloway::parseLocation(params(c.c.body), QStringLiteral("location"), fallback), c.expected)
            << c.c.what;
}

TEST(ParameterReadersTest, Size)
{
    struct SizeCase {
        Case c;
        Zephrin::SizeT<float> expected;
    };
    const Zephrin::SizeT<float> fallback(100, 50);
    const SizeCase cases[] = {
        {{"absent", R"({})"}, fallback},
        {{"both members", R"({"size": {"width": 2.5, "height": 3}})"}, {2.5f, 3}},
        {{"extra member", R"({"size": {"width": 2.5, "height": 3, "depth": 1}})"}, {2.5f, 3}},
        {{"one member", R"({"size": {"height": 3}})"}, fallback},
        {{"text member", R"({"size": {"width": "2", "height": 3}})"}, fallback},
        {{"named like a location", R"({"size": {"x": 2, "y": 3}})"}, fallback},
        {{"number", R"({"size": 4})"}, fallback},
        {{"negative", R"({"size": {"width": -2, "height": -3}})"}, {-2, -3}},
    };
    for (const SizeCase& c : cases)
        EXPECT_EQ(Calloway::parseSize(params(c.c.body), QStringLiteral("size"), fallback), c.expected) << c.c.what;
}

TEST(ParameterReadersTest, PlaybackState)
{
    using Quillon::PlaybackState;
    struct StateCase {
        Case c;
        PlaybackState expected;
    };
    const StateCase cases[] = {
        {{"absent", R"({})"}, PlaybackState::Paused},
        {{"stopped", R"({"playback_state": "STOPPED"})"}, PlaybackState::Stopped},
        {{"playing", R"({"playback_state": "PLAYING"})"}, PlaybackState::Playing},
        {{"paused", R"({"playback_state": "PAUSED"})"}, PlaybackState::Paused},
        {{"lower case", R"({"playback_state": "playing"})"}, PlaybackState::Paused},
        {{"unknown word", R"({"playback_state": "REWINDING"})"}, PlaybackState::Paused},
        {{"number of a state", R"({"playback_state": 1})"}, PlaybackState::Paused},
        {{"query text", "?playback_state=PLAYING"}, PlaybackState::Playing},
    };
    for (const StateCase& c : cases)
        EXPECT_EQ(Calloway::parsePlaybackState(params(c.c.body), QStringLiteral("playback_state"), PlaybackState::Paused),
                  c.expected)
            << c.c.what;
}

TEST(ParameterReadersTest, ConflictStrategy)
{
    using Brevia::Folder;
    struct StrategyCase {
        Case c;
        Folder::ConflictResolutionStrategy expected;
    };
    const StrategyCase cases[] = {
        {{"absent", R"({})"}, Folder::Skip},
        {{"skip", R"({"conflicts": "skip"})"}, Folder::Skip},
        {{"cancel", R"({"conflicts": "cancel"})"}, Folder::Cancel},
        {{"replace", R"({"conflicts": "replace"})"}, Folder::Replace},
        {{"unique", R"({"conflicts": "unique"})"}, Folder::KeepBoth},
        {{"capitalised", R"({"conflicts": "Replace"})"}, Folder::Skip},
        {{"number of a strategy", R"({"conflicts": 2})"}, Folder::Skip},
        {{"empty text", R"({"conflicts": ""})"}, Folder::Skip},
        {{"null", R"({"conflicts": null})"}, Folder::Skip},
        {{"query text", "?conflicts=cancel"}, Folder::Cancel},
    };
    for (const StrategyCase& c : cases)
        EXPECT_EQ(Calloway::parseStrategy(params(c.c.body)), c.expected) << c.c.what;
}

} // namespace
