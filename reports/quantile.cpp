/*
 * Picks the two positions of an ascending list of n values that bound its central 95 %, choosing a
 * case by how many values lie below and above the band, and truncating every position toward zero.
 */
#include "reports/quantile.h"

namespace {

// Truncation toward zero of a double, as the positions are defined.
long long trunc_pos(double x)
{
    return static_cast<long long>(x);
}

} // namespace

QuantileWindow SelectQuantileWindow(long long n, long long below, long long above)
{
    const double dn = static_cast<double>(n);
    const long long q = below;
    const long long r = above;
    long long l = 0;
    long long h = 0;
    if (q == 0 && r == 0) {
        l = trunc_pos(0.025 * dn);
        h = trunc_pos(0.95 * dn + static_cast<double>(l));
    } else if (static_cast<double>(q + r) <= 0.05 * dn) {
        if (q == 0)
            l = trunc_pos((0.05 * dn + static_cast<double>(r)) * 0.5);
        else if (r == 0)
            l = trunc_pos((0.05 * dn - static_cast<double>(q)) * 0.5);
        else
            l = trunc_pos(0.025 * dn + static_cast<double>(r - q) * 0.5);
        h = trunc_pos(0.95 * dn + static_cast<double>(l));
    } else if (q + r == n) {
        l = trunc_pos(0.025 * dn);
        h = trunc_pos(0.95 * dn + static_cast<double>(l));
    } else if (q == 0) {
        l = 1;
        h = trunc_pos(0.95 * dn);
    } else if (r == 0) {
        l = trunc_pos(0.05 * dn);
        h = trunc_pos(0.95 * dn + static_cast<double>(l));
    } else {
        // Many values on both sides: for example, n = 1000, below = 30 and above = 70 give low =
        // trunc(50 * 30 / 100) = 15 and high = 965.
        l = trunc_pos(0.05 * dn * static_cast<double>(q) / static_cast<double>(q + r));
        h = trunc_pos(0.95 * dn + static_cast<double>(l));
    }
    return {l, h};
}
