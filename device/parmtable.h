// The 59 measured parameters that the workstation acquires, shows, stores and exports.
#pragma once

#include <cstdint>

struct ParmDesc {
    int32_t address;             // register in the map
    int32_t count;               // 1, 3 (L1..L3), 4 (L1..L3, SUM) or 50 (harmonic orders)
    int32_t scale;               // 0 none, 1 current, 2 voltage, 3 power
    const wchar_t* name;         // SQL table name and settings key
    const wchar_t* caption;      // default display name
    const wchar_t* description;
};

constexpr int N_PARMS = 59;
extern const ParmDesc ParmTable[N_PARMS];
