// The 95 % window: which two positions of an ascending list of values bound the central
// 95 % of the time, given how many values lie below and above the normal band.
#pragma once

struct QuantileWindow {
    long long low;   // position of the lower bound, counted from 1 (0 = none)
    long long high;  // position of the upper bound
};

// n values in all; below of them lie under the band's lower limit and above of them over
// its upper limit. When few values leave the band, the window is shifted by their
// imbalance; when many do, it is pushed away from the side that holds none of them.
QuantileWindow SelectQuantileWindow(long long n, long long below, long long above);
