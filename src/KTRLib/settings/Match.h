#pragma once
// The colour and intensity match: with it on, a selection touches only the
// points whose colour and intensity lie close to a reference point.
//
// Written by the host (activateMatch, and the selection calls switching it
// off at their end) between selection calls; read by the processing-pool
// jobs of a call. The pool's job hand-off orders the two, so the fields
// need no lock of their own.

#include <array>

class Match {
public:
    Match() = default;
    Match(const Match&) = delete;
    Match& operator=(const Match&) = delete;

    // Stores both flags; when at least one is on, also the tolerances
    // (times 5, as 32-bit floats) and the five reference bytes. Switching
    // both off keeps the previous tolerances and reference.
    void setActive(bool colour, bool intensity, const unsigned char* reference, float colourTolerance,
                   float intensityTolerance);
    bool isActive() const { return colourTest || intensityTest; }
    // attributes: R, G, B, intensity, class of a point vertex. The class is
    // never compared.
    bool testPoint(const unsigned char* attributes) const;

private:
    bool colourTest = false;
    bool intensityTest = false;
    std::array<unsigned char, 5> reference{};
    float colourTolerance = 0.0f;
    float intensityTolerance = 0.0f;
};

extern Match match;
