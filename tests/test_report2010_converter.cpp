// The GOST R 54149-2010 report on a journal database that the journal converter built from
// a folder of journal logs: two hours of 10-minute records, 10-second frequency records
// and one event of each kind.
#include "database/journalconv.h"
#include "reports/makereport2010.h"
#include "reports/report2010_pages.h"
#include "reports/reportsettings.h"
#include "reports/template.h"

#include "tests/journal_db.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using journaldb::markers;
using journaldb::split_page;

struct NoCancel : JournalProgress {
    bool Update(int, const wxString&) override { return true; }
};

// "ID";"Дата";"Время";"ID source";"A"; as the instrument writes it (Windows-1251).
const std::string kTitle = "\"ID\";\"\xc4\xe0\xf2\xe0\";\"\xc2\xf0\xe5\xec\xff\";\"ID source\";\"A\";";

// Builds one journal line: the id, the fixed date 01.12.2014, the time, source 2, then each value
// followed by ';'. For example, record(3, 70, 0, {"1"}) gives "3;01.12.2014;01:10:00;2;1;".
std::string record(int id, int minute, int second, const Lines& values)
{
    char time[40]; // room for any int, so the compiler sees no truncation
    // The minute count is split into hours and minutes, so minute 110 becomes "01:50".
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", minute / 60, minute % 60, second);
    std::string line = std::to_string(id) + ";01.12.2014;" + time + ";2;";
    for (const std::string& v : values)
        line += v + ";";
    return line;
}

void write_log(const wxString& path, const Lines& lines)
{
    // Binary mode keeps the "\r\n" endings byte for byte, and trunc replaces any earlier file at
    // the same path.
    std::ofstream out(path.ToStdString(), std::ios::binary | std::ios::trunc);
    // The title row goes first, ahead of every record.
    out << kTitle << "\r\n";
    for (const std::string& l : lines)
        out << l << "\r\n";
}

TEST(Report2010OnConvertedJournal, EverySectionReadsTheConvertersTables)
{
    journaldb::TempDir dir("report2010-journal"), prog("report2010-prog");
    ASSERT_FALSE(dir.path().empty());
    const wxString serial = "10501";
    Lines log1, log2, log3, log4;
    // Twelve records ten minutes apart cover minutes 0 to 110, which is two hours.
    for (int r = 0; r < 12; ++r) {
        const int minute = 10 * r;
        Lines v;
        // Log 1 carries 40 values per phase, all "0,1" except phase 3, order 5 of the first
        // record, which is "7".
        for (int k = 1; k <= 3; ++k)
            for (int n = 1; n <= 40; ++n)
                v.push_back(k == 3 && n == 5 && r == 0 ? "7" : "0,1");
        // The last extra value is "16" in record 12 alone and "0" in every other record.
        v.insert(v.end(), {"0,5", "0,5", "0,5", "0.4", r == 11 ? "16" : "0"});
        log1.push_back(record(r + 1, minute, 0, v));
        v.clear();
        for (int k = 1; k <= 3; ++k)
            for (int n = 1; n <= 40; ++n)
                v.push_back(r == 0 ? std::to_string(k) + "." + (n < 10 ? "0" : "") + std::to_string(n) : "0");
        v.insert(v.end(), {"2", "2,5", "3"});
        log2.push_back(record(r + 1, minute, 0, v));
        // Column 8 runs 20 + r, so from 20 to 31; the title page's slots 36 and 37 read "20 31".
        // Column 9 is always 230, giving "230 230".
        log3.push_back(record(r + 1, minute, 0,
                              {"1", "2", "3", r == 0 ? "10,5" : "4", "5", "6", "1,2",
                               std::to_string(20 + r), "230"}));
    }
    // Four 10-second records at seconds 10 to 40. Only the last has 1 in its second column, and
    // its 0.9 is absent from the annex. The remaining -0.03 and 0.05 give the title's 49.97 and
    // 50.05.
    log4 = {record(1, 0, 10, {"0,05", "0"}), record(2, 0, 20, {"-0,03", "0"}),
            record(3, 0, 30, {"0,01", "0"}), record(4, 0, 40, {"0,9", "1"})};
    write_log(journal_log_name(dir.path(), serial, 1), log1);
    write_log(journal_log_name(dir.path(), serial, 2), log2);
    write_log(journal_log_name(dir.path(), serial, 3), log3);
    write_log(journal_log_name(dir.path(), serial, 4), log4);
    // Log 8 holds one event a minute from minute 1 to minute 3.
    write_log(journal_log_name(dir.path(), serial, 8),
              {record(1, 1, 0, {"1", "0", "0", "100", "1150", "0"}),   // swell 1.15, 100 ms
               record(2, 2, 0, {"0", "0", "0", "3000", "4500", "0"}),  // dip 45 %, 3 s
               record(3, 3, 0, {"2", "0", "3", "0", "0", "0"})});      // interruption 196.608 s
    NoCancel progress;
    ASSERT_TRUE(csv_db_converter_r2(dir.path(), serial, progress));

    const Report2010Settings saved = g_Report2010Data;
    g_Report2010Data.DB = journal_db_name(dir.path(), serial);
    g_Report2010Data.dt_begin = wxDateTime(1, wxDateTime::Dec, 2014, 0, 0, 0);
    g_Report2010Data.n_Dayes = "1";
    g_Report2010Data.Unom = 0;
    ASSERT_TRUE(write_page(prog.path() + kAnnexTemplate, markers(1000)));
    ASSERT_TRUE(write_page(prog.path() + kTitleTemplate, markers(56)));
    std::vector<std::string> lines;
    Report2010Sections sections;
    run_report2010(sections, prog.path(),
                   [&](const wxString& l) { lines.push_back(std::string(l.utf8_str())); });
    g_Report2010Data = saved;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Готово");

    std::string bytes;
    // The pages are written into the database's folder, not the program folder that holds the
    // templates.
    ASSERT_TRUE(ReadTemplateBytes(std::string((dir.path() + kAnnexPage).fn_str()), bytes));
    const std::vector<std::string> a = split_page(bytes);
    ASSERT_EQ(a.size(), 1000u);
    struct Case {
        int slot;
        const char* text;
    };
    const Case annex[] = {
        {9, "1.00"}, {12, "<b>10.50</b>"}, {14, "8.33"}, {18, "5.00"}, // L2 of record 12 flagged
        {28, "0.xx"}, {31, "0.01"}, {34, "-0.03"}, {37, "0.05"},        // flagged 0.9 left out
        {43, "1.20"}, {50, "0.40"},
        {57, "2.00"}, {63, "2.50"}, {69, "3.00"},
        {563, "0.10"}, {564, "7.00"}, {565, "<b>8.33</b>"}, {566, "0.00"}, {567, "6.00"},
        {781, "1.02"}, {897, "3.40"},
        {898, "0.50"}, {904, "0.50"}, {905, "0.xx"}, // phase 2 has 11 values in the block
        {911, "1"}, {950, "1"}, {972, "1"}, {973, "196.61"},
    };
    for (const Case& c : annex)
        EXPECT_EQ(a[c.slot], c.text) << "slot " << c.slot;

    ASSERT_TRUE(ReadTemplateBytes(std::string((dir.path() + kTitlePage).fn_str()), bytes));
    const std::vector<std::string> t = split_page(bytes);
    ASSERT_EQ(t.size(), 56u);
    // Title slots are read in pairs as smallest and largest.
    EXPECT_EQ(t[36] + " " + t[37], "20 31");
    EXPECT_EQ(t[42] + " " + t[43], "49.97 50.05");
    EXPECT_EQ(t[44] + " " + t[45], "230 230");
}

} // namespace
