// The mains that a simulated instrument measures: a handful of slow waves per instrument
// (its seed and load share), the same for the live registers and for a survey in fast time.
#pragma once

namespace sim {

// The state of the mains at one moment.
struct Mains {
    double u[3], u1[3], uthd[3], hu[3]; // rms, fundamental, THD %, harmonic level
    double i[3], i1[3], ithd[3], hi[3];
    double phi[3];                      // degrees, current behind voltage
    double v0, v1, v2;                  // symmetrical components
    double ukrest[3], ikrest[3], flicker[3];
    double in;
    double f;
};

// At t seconds (any epoch); `seed` and `load` are the instrument's own.
Mains mains_at(double t, double seed, double load);

} // namespace sim
