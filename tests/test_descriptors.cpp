// The open-files limit that the workstation raises at start and the line it logs when
// even the raised limit is too low for its instruments.
#include "device/descriptors.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

TEST(OpenFilesLimit, SoftLimitRaisedToTheHardLimit)
{
    rlimit start{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &start), 0);
    // A desktop session's soft limit, below a higher hard limit.
    rlimit lowered = start;
    lowered.rlim_cur = start.rlim_max > SELECT_FD_LIMIT ? SELECT_FD_LIMIT : start.rlim_max / 2;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    EXPECT_EQ(raise_open_files_limit(), static_cast<long>(start.rlim_max));
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, start.rlim_max);
    EXPECT_EQ(now.rlim_max, start.rlim_max);
    setrlimit(RLIMIT_NOFILE, &start);
}

TEST(OpenFilesLimit, ShortfallLoggedOnlyWhenTooLow)
{
    const long full = open_files_needed(1024);
    struct Case {
        long limit;
        int instruments;
        bool logged;
    } const cases[] = {
        {1024, 0, false},      {1024, 256, true},     {full, 1024, false},
        {full - 1, 1024, true}, {1048576, 1024, false}, {-1, 1024, false},   // -1: unknown
    };
    for (const Case& c : cases) {
        const wxString line = open_files_shortfall(c.limit, c.instruments);
        EXPECT_EQ(!line.empty(), c.logged) << c.limit << " " << c.instruments;
        if (c.logged) {
            EXPECT_TRUE(line.Contains(wxString::Format("(%ld)", c.limit))) << line;
            EXPECT_TRUE(line.Contains(wxString::Format(L"приборов: %d,", c.instruments))) << line;
        }
    }
}

} // namespace
