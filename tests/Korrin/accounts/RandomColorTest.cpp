/*
 * Pins the colours derived from texts and the HSLuv conversions beneath them. The colour tests
 * convert each result back to hue, saturation and lightness, because the rules being checked are
 * stated in those terms. The last test checks the conversions themselves.
 */
#include "accounts/Hsluv.h"
#include "accounts/RandomColor.h"

#include <gtest/gtest.h>

using namespace Korrin;

namespace {

void hsluvOf(const Ferrow::Color& c, double& h, double& s, double& l)
{
    rgb2hsluv(double(c.r), double(c.g), double(c.b), &h, &s, &l);
}

TEST(RandomColor, AvatarColoursOfKnownTexts)
{
    // An empty text has no colour of its own and gets a fixed grey.
    EXPECT_EQ(randomAvatarColor(QString()), Ferrow::Color(QStringLiteral("#999999")));
    const Ferrow::Color abc = randomAvatarColor(QStringLiteral("abc"));
    EXPECT_NEAR(abc.r, 0.939, 0.001);
    EXPECT_NEAR(abc.g, 0.0, 1e-6);
    EXPECT_NEAR(abc.b, 0.013, 0.001);
    EXPECT_EQ(abc.a, 1.0f);
    double h = 0, s = 0, l = 0;
    hsluvOf(abc, h, s, l);
    EXPECT_NEAR(h, 12.09, 0.01);
    EXPECT_NEAR(s, 100.0, 0.01);
    EXPECT_NEAR(l, 50.0, 0.01);
    EXPECT_FALSE(randomAvatarColor(QStringLiteral("ABC")) == abc);
}

TEST(RandomColor, GeneralFormDrawsHueSaturationAndLightness)
{
    const Ferrow::Color c = randomColor("abc", {0.0f, 100.0f}, {0.0f, 100.0f}, 0.0f);
    EXPECT_NEAR(c.r, 0.433, 0.001);
    EXPECT_NEAR(c.g, 0.942, 0.001);
    EXPECT_NEAR(c.b, 0.262, 0.001);
    double h = 0, s = 0, l = 0;
    hsluvOf(c, h, s, l);
    EXPECT_NEAR(h, 123.09, 0.01);
    EXPECT_NEAR(s, 90.06, 0.01);
    EXPECT_NEAR(l, 85.06, 0.01);
    EXPECT_EQ(randomColor("abc", {0.0f, 100.0f}, {0.0f, 100.0f}, 0.0f), c);
    // A last argument of 360 gives the same hue as 0, so a full turn wraps round.
    const Ferrow::Color full = randomColor("abc", {0.0f, 100.0f}, {0.0f, 100.0f}, 360.0f);
    double h360 = 0;
    hsluvOf(full, h360, s, l);
    EXPECT_NEAR(h360, h, 0.001);
    // Equal bounds pin saturation to 40 and lightness to 60, while the hue stays at 123.09 and so
    // does not depend on the ranges.
    const Ferrow::Color fixed = randomColor("abc", {40.0f, 40.0f}, {60.0f, 60.0f}, 0.0f);
    hsluvOf(fixed, h, s, l);
    EXPECT_NEAR(s, 40.0, 0.01);
    EXPECT_NEAR(l, 60.0, 0.01);
    EXPECT_NEAR(h, 123.09, 0.01);
}

TEST(RandomColor, HighlightMovesLightnessAwayFromWhite)
{
    // With a step of 10, 95 goes down to 85, while 89.9 and 40 go up to 99.9 and 50.
    struct Case {
        double lightness;
        double expected;
    };
    // Exactly 90 does not survive the narrowing to float, so the case just below the turn stands for it.
    for (const Case c : {Case{95, 85}, Case{89.9, 99.9}, Case{40, 50}}) {
        SCOPED_TRACE(c.lightness);
        double r = 0, g = 0, b = 0;
        hsluv2rgb(200.0, 60.0, c.lightness, &r, &g, &b);
        const Ferrow::Color lit = highlightColor(Ferrow::Color(float(r), float(g), float(b), 0.5f), 10.0);
        double h = 0, s = 0, l = 0;
        hsluvOf(lit, h, s, l);
        EXPECT_NEAR(l, c.expected, 0.01);
        // Alpha passes through untouched, and 0.5 is exact in binary, so plain equality holds.
        EXPECT_EQ(lit.a, 0.5f);
        // Close to white the three channels nearly coincide, and float rounding leaves hue and
        // saturation too uncertain to compare.
        if (c.expected < 99) {
            EXPECT_NEAR(h, 200.0, 0.05);
            EXPECT_NEAR(s, 60.0, 0.05);
        }
    }
}

TEST(Hsluv, RoundTripsAndKnownPrimaries)
{
    double h = 0, s = 0, l = 0;
    rgb2hsluv(1.0, 0.0, 0.0, &h, &s, &l);
    EXPECT_NEAR(h, 12.177, 0.01);
    EXPECT_NEAR(s, 100.0, 0.01);
    EXPECT_NEAR(l, 53.237, 0.01);
    rgb2hsluv(0.0, 0.0, 0.0, &h, &s, &l);
    // Black has no meaningful hue or saturation, so lightness alone is checked.
    EXPECT_EQ(l, 0.0);
    for (double hue : {0.0, 90.0, 250.0})
        for (double sat : {10.0, 70.0})
            for (double light : {20.0, 65.0}) {
                double r = 0, g = 0, b = 0;
                hsluv2rgb(hue, sat, light, &r, &g, &b);
                rgb2hsluv(r, g, b, &h, &s, &l);
                // All steps stay in double here, which allows a far tighter tolerance than the
                // tests that go through float colours.
                EXPECT_NEAR(h, hue, 1e-6);
                EXPECT_NEAR(s, sat, 1e-6);
                EXPECT_NEAR(l, light, 1e-6);
            }
}

} // namespace
