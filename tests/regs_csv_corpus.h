// A large fixed corpus of journal records for regs_to_csv: every register of both map
// generations in record maps of 246 words, plus the two survey plans' maps, with
// pseudo-random words and several scale sets. Its fingerprint is the recorded output.
#pragma once

#include "device/regmap.h"

#include <cstdint>
#include <vector>
#include <wx/string.h>

namespace csvcorpus {

inline uint64_t fnv(uint64_t h, const wxString& s)
{
    for (wxUniChar c : s) {
        h ^= c.GetValue();
        h *= 1099511628211ull;
    }
    h ^= 0x0A;
    return h * 1099511628211ull;
}

// FNV-1a over every title and value line of the corpus, under the current locale.
inline uint64_t fingerprint()
{
    uint64_t h = 14695981039346656037ull;
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint16_t>(seed >> 8);
    };
    const double scales[3][3] = {{10000, 100000, 10000}, {1, 10, 1000}, {100, 1000000, 100}};
    for (uint32_t fw : {FW_1_12_6, FW_2_2_0}) {
        std::vector<uint16_t> all;
        for (const RegDesc& d : register_map(fw))
            for (unsigned k = 0; k < d.span() && k < 300; ++k)
                all.push_back(static_cast<uint16_t>(d.address + k));
        // Shifted windows so that registers are also cut at the start and end of a map.
        for (size_t start = 0; start < all.size(); start += 200) {
            std::vector<uint16_t> map(all.begin() + start,
                                      all.begin() + std::min(all.size(), start + 246));
            std::vector<uint16_t> words(map.size());
            wxString header, line;
            for (int record = 0; record < 12; ++record) {
                for (uint16_t& w : words) {
                    w = next();
                    // Small values, negative values and extremes all occur.
                    if (record % 3 == 1)
                        w &= 0x00FF;
                    else if (record % 3 == 2)
                        w = w & 1 ? 0xFFFF : 0;
                }
                regs_to_csv(record % 2 ? L";" : L"\t", map.data(), fw, words.data(),
                            static_cast<unsigned>(map.size()), scales[record % 3], record < 2,
                            header, line);
                h = fnv(fnv(h, header), line);
            }
        }
    }
    return h;
}

} // namespace csvcorpus
