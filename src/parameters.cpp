// Tuning defaults: constant-initialised at load, so no other unit's start-up can see an empty
// record, and filled again by every engine's init.
#include "parameters.hpp"

namespace kst {

namespace {

constexpr Parameters kDefaults = {
    {320, 0.03, 20, 100},                 // locator
    {270, 0.55f, 0.1f, 1.2f, 0.003f},     // track
    {10.0, 35.0, 7.0, 20, 5},             // map
    {192, 3, 4, 4, 4, 40, 5},             // klt
    {220, 2, 180, 50},                    // orb
    {10},                                 // kf
};

}  // namespace

Parameters opt = kDefaults;

void loadParameters(const char*) { opt = kDefaults; }

}  // namespace kst
