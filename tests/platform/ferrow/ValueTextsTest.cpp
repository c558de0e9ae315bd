// The number reader behind colour and Bezier node texts agrees bit for bit with the standard conversion,
// on the six-digit texts the system writes and on other forms.
#include "ferrow/ValueTexts.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <random>
#include <string>

namespace {

// The reference value. from_chars ignores the locale and stops at the first character that does
// not fit; a text it rejects or finds out of range counts as 0.
float standard(const std::string& text)
{
    float v = 0.0f;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    return result.ec == std::errc() ? v : 0.0f;
}

// A node text starts with in.x, so a text of one number lands there.
float viaNodeText(const std::string& text)
{
    return Ferrow::StringUtils::bezierNodeFromText(text.data(), text.data() + text.size()).in.x;
}

TEST(ValueTexts, NumbersMatchTheStandardConversion)
{
    // The fixed seed gives the same texts on each run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> wide(-1e7f, 1e7f);
    std::uniform_real_distribution<float> small(-1.0f, 1.0f);
    for (int i = 0; i < 20000; ++i) {
        char text[32];
        // Odd rounds draw from the wide range. Even ones scale a value by 10^-8 to 10^4, so that
        // %g writes plain and exponent forms.
        const float v = i % 2 ? wide(random) : small(random) * std::pow(10.0f, float(i % 13 - 8));
        std::snprintf(text, sizeof text, "%g", double(v));
        SCOPED_TRACE(text);
        // Comparing bits also tells -0 from 0, which == would not.
        ASSERT_EQ(std::bit_cast<uint32_t>(viaNodeText(text)), std::bit_cast<uint32_t>(standard(text)));
    }
    // 16777217 is the first whole number a float cannot hold, and 1e10 the last power of ten it
    // holds exactly. "7e" has no exponent digits, so it reads as 7.
    for (const char* text : {"0", "-0", "1.", ".5", "16777216", "16777217", "123456789012", "1e10", "1e11",
                             "3.4e38", "1e-10", "1.17549e-38", "0.000001", "7e", "7e+", "2E3", "-.25", "00012.50"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(std::bit_cast<uint32_t>(viaNodeText(text)), std::bit_cast<uint32_t>(standard(text)));
    }
}

TEST(ValueTexts, BezierNodeTextRoundTrip)
{
    const Glenmar::BezierNode node(Zephrin::Vector3T<float>(1.5f, -2, 0.25f), Zephrin::Vector3T<float>(1e-05f, 1234.56f, 3),
                                   Zephrin::Vector3T<float>(-7, 8, 9));
    const QString text = Ferrow::StringUtils::toString(node);
    EXPECT_EQ(text, QStringLiteral("1.5 -2 0.25 1e-05 1234.56 3 -7 8 9"));
    EXPECT_EQ(Ferrow::StringUtils::fromString<Glenmar::BezierNode>(text.toUtf8()), node);
}

} // namespace
