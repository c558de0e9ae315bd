#include "Calloway/models/WidgetJson.h"

#include "ferrow/Color.h"
#include "ferrow/ColorPMA.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace CanvasModelTest {

// The colour text is written digit by digit; it must be the platform's own "#rrggbbaa" text for every
// colour, the rounding, clamping, NaN and (near-)zero alpha included.
TEST(ColorTextTest, EveryColourGivesThePlatformsOwnText)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Ferrow::ColorPMA colors[] = {
        {0, 0, 0, 0},         {1, 1, 1, 1},          {0.5f, 0.25f, 0.125f, 1}, {0.2f, 0.1f, 0.05f, 0.5f},
        {0.001f, 0.002f, 0.003f, 0.004f}, {1, 1, 1, 1e-8f}, {2, -1, 0.5f, 1},     {nan, 0.5f, nan, 1},
        {0.5f, 0.5f, 0.5f, nan}, {inf, -inf, 0, 1},  {0.0019607f, 0.998f, 0.5019608f, 0.9980392f},
        {0.3f, 0.3f, 0.3f, -0.5f},
    };
    for (const Ferrow::ColorPMA& color : colors) {
        const QString expected = color.toStraight().toHex();
        EXPECT_EQ(Calloway::colorText(color), expected) << expected.toStdString();
    }
    // Every byte value of every channel, through straight colours of full alpha.
    for (int byte = 0; byte < 256; ++byte) {
        const float channel = float(byte) / 255.0f;
        const Ferrow::ColorPMA color(channel, 1.0f - channel, channel * 0.5f, 1.0f);
        EXPECT_EQ(Calloway::colorText(color), color.toStraight().toHex()) << byte;
    }
}

} // namespace CanvasModelTest
