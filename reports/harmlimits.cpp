/*
 * Maps a voltage class and a harmonic order to GOST 13109-97 limits through two constant tables
 * indexed by the bounded class, so any class value selects a row. HarmonicTableLimit checks the
 * order's range and reads the table, and HarmonicLimit adds the halving of orders 3 and 9.
 */
#include "reports/harmlimits.h"

namespace {

// Odd orders that are not multiples of 3 above 25: 0.2 + K * 25 / n, K per class.
constexpr double high_odd(double k, int n)
{
    // For k 1.3 and n 29: 0.2 + 1.3 * 25 / 29 gives about 1.32 percent.
    return 0.2 + k * 25.0 / n;
}

// One table row for order n, with the factors of classes 0 to 3 in column order.
#define HIGH_ODD(n) {high_odd(1.3, n), high_odd(0.8, n), high_odd(0.6, n), high_odd(0.2, n)}
// Every even order from 12 on, and the odd multiples of 3 from 21 on, hold 0.2 percent in every
// class.
#define FLOOR {0.2, 0.2, 0.2, 0.2}

// Row n: the coefficient of order n for the classes 0..3; rows 0 and 1 are unused.
constexpr double HARMONIC_TABLE[kLastHarmonicOrder + 1][4] = {
    /*  0 */ {0.0, 0.0, 0.0, 0.0},
    /*  1 */ {0.0, 0.0, 0.0, 0.0},
    /*  2 */ {2.0, 1.5, 1.0, 0.5},
    /*  3 */ {5.0, 3.0, 3.0, 1.5},
    /*  4 */ {1.0, 0.7, 0.5, 0.3},
    /*  5 */ {6.0, 4.0, 3.0, 1.5},
    /*  6 */ {0.5, 0.3, 0.3, 0.2},
    /*  7 */ {5.0, 3.0, 2.5, 1.0},
    /*  8 */ {0.5, 0.3, 0.3, 0.2},
    /*  9 */ {1.5, 1.0, 1.0, 0.4},
    /* 10 */ {0.5, 0.3, 0.3, 0.2},
    /* 11 */ {3.5, 2.0, 2.0, 1.0},
    /* 12 */ FLOOR,
    /* 13 */ {3.0, 2.0, 1.5, 0.7},
    /* 14 */ FLOOR,
    /* 15 */ {0.3, 0.3, 0.3, 0.2},
    /* 16 */ FLOOR,
    /* 17 */ {2.0, 1.5, 1.0, 0.5},
    /* 18 */ FLOOR,
    /* 19 */ {1.5, 1.0, 1.0, 0.4},
    /* 20 */ FLOOR,
    /* 21 */ FLOOR,
    /* 22 */ FLOOR,
    /* 23 */ {1.5, 1.0, 1.0, 0.4},
    /* 24 */ FLOOR,
    /* 25 */ {1.5, 1.0, 1.0, 0.4},
    /* 26 */ FLOOR,
    /* 27 */ FLOOR,
    /* 28 */ FLOOR,
    /* 29 */ HIGH_ODD(29),
    /* 30 */ FLOOR,
    /* 31 */ HIGH_ODD(31),
    /* 32 */ FLOOR,
    /* 33 */ FLOOR,
    /* 34 */ FLOOR,
    /* 35 */ HIGH_ODD(35),
    /* 36 */ FLOOR,
    /* 37 */ HIGH_ODD(37),
    /* 38 */ FLOOR,
    /* 39 */ FLOOR,
    /* 40 */ FLOOR,
    /* 41 */ HIGH_ODD(41),
    /* 42 */ FLOOR,
    /* 43 */ HIGH_ODD(43),
    /* 44 */ FLOOR,
    /* 45 */ FLOOR,
    /* 46 */ FLOOR,
    /* 47 */ HIGH_ODD(47),
    /* 48 */ FLOOR,
    /* 49 */ HIGH_ODD(49),
    /* 50 */ FLOOR,
};

#undef HIGH_ODD
#undef FLOOR

// Total harmonic distortion, normal and maximum limit by class.
constexpr ThdLimits THD_TABLE[4] = {{8.0, 12.0}, {5.0, 8.0}, {4.0, 6.0}, {2.0, 3.0}};

} // namespace

int BoundedVoltageClass(int voltage_class)
{
    // Both -1 and 4 fall outside 0..3 and give 3.
    return voltage_class >= 0 && voltage_class <= 3 ? voltage_class : 3;
}

ThdLimits ThdLimitsOf(int voltage_class)
{
    return THD_TABLE[BoundedVoltageClass(voltage_class)];
}

bool HarmonicTableLimit(int voltage_class, int n, double& limit)
{
    if (n < kFirstHarmonicOrder || n > kLastHarmonicOrder)
        return false;
    // The row index is the order itself, so rows 0 and 1 are never read here.
    limit = HARMONIC_TABLE[n][BoundedVoltageClass(voltage_class)];
    return true;
}

bool HarmonicLimit(int voltage_class, int n, double& limit)
{
    // The standard halves orders 3 and 9 for three-phase three-wire networks.
    if (HarmonicTableLimit(voltage_class, n, limit) && (n == 3 || n == 9))
        limit *= 0.5;
    // Class 0, order 3 reads 5.0 and halves it to 2.5; order 9 reads 1.5 and halves it to 0.75.
    return true;
}
