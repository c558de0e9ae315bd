/*
 * Converts colours by passing one Triplet through a chain of in-place steps. hsluv2rgb runs HSLuv,
 * LCh, Luv, XYZ and sRGB in that order, and rgb2hsluv runs the inverse steps backwards. Each step
 * reads the fields in the meaning the step before left them, so the order of calls matters.
 * Saturation is a percentage of the largest chroma that fits the sRGB gamut at the given lightness
 * and hue.
 */
#include "accounts/Hsluv.h"

#include <cmath>

namespace {

struct Triplet {
    double a;
    double b;
    double c;
};

// A line v = a * u + b in the chroma plane of one lightness.
struct Bounds {
    double a;
    double b;
};

// sRGB primaries (D65) and their inverse.
constexpr Triplet kM[3] = {{3.240969941904521, -1.537383177570093, -0.498610760293},
                           {-0.96924363628087, 1.87596750150772, 0.041555057407175},
                           {0.055630079696993, -0.20397695888897, 1.056971514242878}};
constexpr Triplet kMInv[3] = {{0.41239079926595, 0.35758433938387, 0.18048078840183},
                              {0.21263900587151, 0.71516867876775, 0.072192315360733},
                              {0.019330818715591, 0.11919477979462, 0.95053215224966}};

// Chromaticity of the white point; subtracting it puts neutral greys at u = v = 0.
constexpr double kRefU = 0.19783000664283;
constexpr double kRefV = 0.46831999493879;
constexpr double kKappa = 903.29629629629629629630;
constexpr double kEpsilon = 0.00885645167903563082;
constexpr double kDegreesToRadians = 0.01745329251994329577;

// Each channel gives two lines, where it equals 0 (t = 0) and 1 (t = 1); together they enclose the
// colours sRGB can show at this lightness. Zero lightness makes the t = 0 divisor zero, so the
// callers handle black beforehand.
void get_bounds(double l, Bounds bounds[6])
{
    const double tl = l + 16.0;
    const double sub1 = (tl * tl * tl) / 1560896.0;
    const double sub2 = sub1 > kEpsilon ? sub1 : l / kKappa;
    for (int channel = 0; channel < 3; ++channel) {
        const double m1 = kM[channel].a;
        const double m2 = kM[channel].b;
        const double m3 = kM[channel].c;
        for (int t = 0; t < 2; ++t) {
            const double top1 = (284517.0 * m1 - 94839.0 * m3) * sub2;
            const double top2 = (838422.0 * m3 + 769860.0 * m2 + 731718.0 * m1) * l * sub2 - 769860.0 * t * l;
            const double bottom = (632260.0 * m3 - 126452.0 * m2) * sub2 + 126452.0 * t;
            bounds[channel * 2 + t].a = top1 / bottom;
            bounds[channel * 2 + t].b = top2 / bottom;
        }
    }
}

// Solves each line for the distance from the origin at angle h. A negative distance means the line
// lies behind the ray, so the smallest non-negative one is where the gamut ends.
double max_chroma_for_lh(double l, double h)
{
    const double hrad = h * kDegreesToRadians;
    Bounds bounds[6];
    get_bounds(l, bounds);
    double min = HUGE_VAL;
    for (const Bounds& line : bounds) {
        const double length = line.b / (std::sin(hrad) - line.a * std::cos(hrad));
        if (length >= 0.0 && length < min)
            min = length;
    }
    return min;
}

double dot(const Triplet& a, const Triplet& b)
{
    return a.a * b.a + a.b * b.b + a.c * b.c;
}

double from_linear(double c)
{
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

double to_linear(double c)
{
    return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92;
}

double y2l(double y)
{
    return y <= kEpsilon ? y * kKappa : 116.0 * std::cbrt(y) - 16.0;
}

// Inverse of y2l. The branches meet at l = 8: 8 / 903.296 and (24 / 116)^3 are both about
// 0.008856, which is kEpsilon.
double l2y(double l)
{
    if (l <= 8.0)
        return l / kKappa;
    const double x = (l + 16.0) / 116.0;
    return x * x * x;
}

void xyz2rgb(Triplet& t)
{
    // The copy is needed because t.a is overwritten before the other two rows are computed.
    const Triplet xyz = t;
    t.a = from_linear(dot(kM[0], xyz));
    t.b = from_linear(dot(kM[1], xyz));
    t.c = from_linear(dot(kM[2], xyz));
}

void rgb2xyz(Triplet& t)
{
    const Triplet rgbl{to_linear(t.a), to_linear(t.b), to_linear(t.c)};
    t.a = dot(kMInv[0], rgbl);
    t.b = dot(kMInv[1], rgbl);
    t.c = dot(kMInv[2], rgbl);
}

void xyz2luv(Triplet& t)
{
    const double divider = t.a + 15.0 * t.b + 3.0 * t.c;
    const double varU = 4.0 * t.a / divider;
    const double varV = 9.0 * t.b / divider;
    const double l = y2l(t.b);
    // Black would divide by zero.
    if (l <= 0.00000001) {
        t = {0.0, 0.0, 0.0};
        return;
    }
    t = {l, 13.0 * l * (varU - kRefU), 13.0 * l * (varV - kRefV)};
}

void luv2xyz(Triplet& t)
{
    if (t.a <= 0.00000001) {
        t = {0.0, 0.0, 0.0};
        return;
    }
    const double varU = t.b / (13.0 * t.a) + kRefU;
    const double varV = t.c / (13.0 * t.a) + kRefV;
    const double y = l2y(t.a);
    // The divisor reduces to -4 * varV, so x is 9 * y * varU / (4 * varV).
    const double x = -(9.0 * y * varU) / ((varU - 4.0) * varV - varU * varV);
    const double z = (9.0 * y - 15.0 * varV * y - varV * x) / (3.0 * varV);
    t = {x, y, z};
}

void luv2lch(Triplet& t)
{
    const double c = std::sqrt(t.b * t.b + t.c * t.c);
    double h = 0.0;
    if (c >= 0.00000001) {
        // atan2 gives -180 to 180 degrees, so -90 becomes 270.
        h = std::atan2(t.c, t.b) * 57.29577951308232087680;
        if (h < 0.0)
            h += 360.0;
    }
    t = {t.a, c, h};
}

void lch2luv(Triplet& t)
{
    const double hrad = t.c * kDegreesToRadians;
    t = {t.a, std::cos(hrad) * t.b, std::sin(hrad) * t.b};
}

void hsluv2lch(Triplet& t)
{
    double h = t.a;
    const double s = t.b;
    const double l = t.c;
    // White and black have no chroma; greys have no hue.
    const double c = (l > 99.9999999 || l < 0.00000001) ? 0.0 : max_chroma_for_lh(l, h) / 100.0 * s;
    if (s < 0.00000001)
        h = 0.0;
    t = {l, c, h};
}

void lch2hsluv(Triplet& t)
{
    const double l = t.a;
    const double c = t.b;
    double h = t.c;
    // Inverse of the scaling in hsluv2lch: chroma 30 where 60 fits gives saturation 50.
    const double s = (l > 99.9999999 || l < 0.00000001) ? 0.0 : c / max_chroma_for_lh(l, h) * 100.0;
    if (c < 0.00000001)
        h = 0.0;
    t = {h, s, l};
}

} // namespace

extern "C" {

void hsluv2rgb(double h, double s, double l, double* pr, double* pg, double* pb)
{
    Triplet t{h, s, l};
    hsluv2lch(t);
    lch2luv(t);
    luv2xyz(t);
    xyz2rgb(t);
    *pr = t.a;
    *pg = t.b;
    *pb = t.c;
}

void rgb2hsluv(double r, double g, double b, double* ph, double* ps, double* pl)
{
    Triplet t{r, g, b};
    rgb2xyz(t);
    xyz2luv(t);
    luv2lch(t);
    lch2hsluv(t);
    *ph = t.a;
    *ps = t.b;
    *pl = t.c;
}

} // extern "C"
