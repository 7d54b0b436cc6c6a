// Small acquisition-style measurement databases for the report tests and benchmarks: the
// Version, Base and quantity tables in the acquisition layout, filled row by row.
#pragma once

#include <map>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace testsupport {

class AcqDbBuilder {
public:
    // Creates (or opens) path with Version (major, 1), Base with its time-stamp index and
    // the quantity tables the GOST 13109-97 report reads, each with its Base_id index as
    // the writers make them (frequency in ac10sdfreq, and in ac20sdfreq too when asked). Everything until the destructor is one transaction.
    explicit AcqDbBuilder(const std::string& path, bool with_ac20 = false, int version_major = 1);
    ~AcqDbBuilder();
    AcqDbBuilder(const AcqDbBuilder&) = delete;
    AcqDbBuilder& operator=(const AcqDbBuilder&) = delete;

    // A Base row at "YYYY-MM-DD hh:mm:ss"; returns its Base_id.
    long long base(const std::string& time);
    // A row of a table with the column Value.
    void value(const std::string& table, long long base_id, double v);
    // A row of a table with L1, L2, L3; a NaN is stored as NULL.
    void phases(const std::string& table, long long base_id, double l1, double l2, double l3);
    // A row of a harmonic table: H1..H<h.size()>, a NaN stored as NULL.
    void harmonics(const std::string& table, long long base_id, const std::vector<double>& h);
    void exec(const std::string& sql);
    // Commits what was written so far and starts a new transaction.
    void commit();

private:
    sqlite3_stmt* statement(const std::string& sql);

    sqlite3* m_db = nullptr;
    std::map<std::string, sqlite3_stmt*> m_statements;
};

// "YYYY-MM-DD hh:mm:ss" of day (from 2014-12-01) plus seconds.
std::string sql_time(int day, long long seconds);

} // namespace testsupport
