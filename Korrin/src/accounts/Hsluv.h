#pragma once

// Conversions between HSLuv (hue 0..360, saturation and lightness 0..100) and gamma-encoded sRGB
// (components 0..1), as the published HSLuv reference defines them.
extern "C" {
void hsluv2rgb(double h, double s, double l, double* pr, double* pg, double* pb);
void rgb2hsluv(double r, double g, double b, double* ph, double* ps, double* pl);
}
