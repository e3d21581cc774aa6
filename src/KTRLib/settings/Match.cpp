/*
 * Tests a point's colour bytes and intensity byte against a stored reference, within tolerances
 * scaled by five.
 */
#include "settings/Match.h"

#include <cstdlib>

void Match::setActive(bool colour, bool intensity, const unsigned char* ref, float colourTol, float intensityTol) {
    colourTest = colour;
    intensityTest = intensity;
    if (!colour && !intensity) return;
    colourTolerance = colourTol * 5.0f;
    intensityTolerance = intensityTol * 5.0f;
    if (ref != nullptr)
        for (int i = 0; i < 5; ++i) reference[size_t(i)] = ref[i];
}

bool Match::testPoint(const unsigned char* a) const {
    if (colourTest) {
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(int(reference[size_t(c)]) - int(a[c]));
            // The negated comparison makes a NaN tolerance fail; e.g. a tolerance of 2 becomes 10,
            // so differences up to 10 pass.
            if (!(colourTolerance >= float(d))) return false;
        }
    }
    if (intensityTest) return intensityTolerance >= float(std::abs(int(reference[3]) - int(a[3])));
    return true;
}
