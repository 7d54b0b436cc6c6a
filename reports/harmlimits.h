// Voltage-waveform limits of both reports: the total harmonic distortion limits and the
// permissible harmonic voltage coefficients of GOST 13109-97, Table 1, by voltage class.
#pragma once

// Voltage classes: 0 = 0.38 kV, 1 = 6-20 kV, 2 = 35 kV, 3 = 110-330 kV. Any other value
// selects class 3, so a class read from a file never indexes past the table.
int BoundedVoltageClass(int voltage_class);

struct ThdLimits {
    double normal;   // percent
    double maximum;  // percent
};
ThdLimits ThdLimitsOf(int voltage_class);

// Orders covered by the harmonic table.
constexpr int kFirstHarmonicOrder = 2;
constexpr int kLastHarmonicOrder = 50;

// The normally permissible coefficient of harmonic order n in percent, as the table prints
// it. False, with limit unchanged, for an order outside 2..50.
bool HarmonicTableLimit(int voltage_class, int n, double& limit);

// The same, with orders 3 and 9 halved, as the GOST 13109-97 report judges them. Always
// true; an order outside 2..50 leaves limit unchanged.
bool HarmonicLimit(int voltage_class, int n, double& limit);
