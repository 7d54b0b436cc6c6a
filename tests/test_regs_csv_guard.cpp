// regs_to_csv writes every value of every journal file: its output over a large corpus of
// records is recorded, so that making it faster cannot change one character.
#include "tests/regs_csv_corpus.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(RegsToCsv, OutputOfALargeCorpusIsUnchanged)
{
    const struct {
        const char* locale;
        uint64_t fingerprint;
    } cases[] = {{"C", 0x3194b18d62747327ull}, {"ru_RU.UTF-8", 0xdd31b084bbef0d4bull}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        testsupport::ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.available());
        EXPECT_EQ(csvcorpus::fingerprint(), c.fingerprint);
    }
}

} // namespace
