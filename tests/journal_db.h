// Helpers of the GOST R 54149-2010 report's tests and benchmark: a journal database built
// row by row (the tables and columns that the journal converter creates, filled through
// prepared statements), and templates whose pages list their slots.
#pragma once

#include "database/base_index.h"

#include <map>
#include <string>
#include <vector>
#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/wxsqlite3.h>

#include <cstdlib>

namespace journaldb {

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const char* name = "report2010")
    {
        std::string tmpl = (wxFileName::GetTempDir() + "/" + name + "-XXXXXX").ToStdString();
        if (mkdtemp(tmpl.data()))
            m_path = wxString(tmpl) + "/";
    }
    ~TempDir()
    {
        if (!m_path.empty())
            wxFileName::Rmdir(m_path, wxPATH_RMDIR_RECURSIVE);
    }
    const wxString& path() const { return m_path; }

private:
    wxString m_path;
};

const char* const kPhaseTables[] = {"flicker10m", "uthd10m", "under10m", "over10m"};
const char* const kValueTables[] = {"u0unbalance10m", "u2unbalance10m", "u_power", "ac10sdfreq"};
const char* const kHarmonicTables[] = {"harm_u_L1_10m",  "harm_u_L2_10m",  "harm_u_L3_10m",
                                       "iharm_u_L1_10m", "iharm_u_L2_10m", "iharm_u_L3_10m"};

class JournalDb {
public:
    // Opens (creating) the file; with `create_tables` every table of the converter exists,
    // empty and indexed as the converter leaves it, except those named in `skip`
    // (comma-separated).
    explicit JournalDb(const wxString& path, bool create_tables = true, const wxString& skip = "")
    {
        db.Open(path, wxEmptyString, WXSQLITE_OPEN_READWRITE | WXSQLITE_OPEN_CREATE);
        if (!create_tables)
            return;
        const wxString skipped = "," + skip + ",";
        auto wanted = [&](const wxString& t) { return !skipped.Contains("," + t + ","); };
        db.ExecuteUpdate("CREATE TABLE IF NOT EXISTS Base (Base_id INTEGER PRIMARY KEY "
                         "AUTOINCREMENT, DateTimePC datetime,DateTimeQMT datetime );");
        db.ExecuteUpdate("CREATE INDEX IF NOT EXISTS QmtDatIndex ON Base(DateTimeQMT);");
        auto head = [](const wxString& t) {
            return "CREATE TABLE IF NOT EXISTS " + t + " ( " + t +
                   "_id INTEGER PRIMARY KEY AUTOINCREMENT, ";
        };
        for (const char* t : kPhaseTables)
            if (wanted(t))
                db.ExecuteUpdate(head(t) + "L1 REAL, L2 REAL, L3 REAL, Base_id INTEGER );");
        if (wanted("marker10m"))
            db.ExecuteUpdate(head("marker10m") +
                             "L1 INTEGER, L2 INTEGER, L3 INTEGER, Base_id INTEGER );");
        for (const char* t : kValueTables)
            if (wanted(t))
                db.ExecuteUpdate(head(t) + "Value REAL, Base_id INTEGER );");
        for (const char* t : {"t_air", "marker10s"})
            if (wanted(t))
                db.ExecuteUpdate(head(t) + "Value INTEGER, Base_id INTEGER );");
        for (const char* t : kHarmonicTables)
            if (wanted(t)) {
                wxString sql = head(t);
                for (int n = 1; n <= 50; ++n)
                    sql += wxString::Format("H%d REAL, ", n);
                db.ExecuteUpdate(sql + "Base_id INTEGER );");
            }
        for (const char* t : {"dip", "swell", "interruption"})
            if (wanted(t))
                db.ExecuteUpdate(head(t) + "State INTEGER, Duration  INTEGER, " +
                                 (wxString(t) == "swell" ? "Ratio" : "Percent") +
                                 " REAL, Queue INTEGER, Base_id INTEGER );");
        create_base_id_indexes(db);
    }

    void begin() { db.Begin(); }
    void commit() { db.Commit(); }

    // A Base row for the time stamp; its Base_id.
    long long base(const wxDateTime& t)
    {
        wxSQLite3Statement& st =
            stmt("b", "INSERT INTO Base (DateTimePC, DateTimeQMT) VALUES (?, ?);");
        const wxString text = t.Format("%Y-%m-%d %H:%M:%S");
        st.Bind(1, text);
        st.Bind(2, text);
        st.ExecuteUpdate();
        st.Reset();
        return db.GetLastRowId().GetValue();
    }

    void phase(const wxString& table, long long id, double l1, double l2, double l3)
    {
        wxSQLite3Statement& st = stmt("p" + table, "INSERT INTO " + table +
                                                       " (L1, L2, L3, Base_id) VALUES (?, ?, ?, ?);");
        st.Bind(1, l1);
        st.Bind(2, l2);
        st.Bind(3, l3);
        st.Bind(4, wxLongLong(id));
        st.ExecuteUpdate();
        st.Reset();
    }

    void markers(long long id, int l1, int l2, int l3) { phase("marker10m", id, l1, l2, l3); }

    void value(const wxString& table, long long id, double v)
    {
        wxSQLite3Statement& st =
            stmt("v" + table, "INSERT INTO " + table + " (Value, Base_id) VALUES (?, ?);");
        st.Bind(1, v);
        st.Bind(2, wxLongLong(id));
        st.ExecuteUpdate();
        st.Reset();
    }

    // One row of a harmonic table with order `order` set to v and the others NULL.
    void harmonic(const wxString& table, long long id, int order, double v)
    {
        db.ExecuteUpdate(wxString::Format("INSERT INTO %s (H%d, Base_id) VALUES (%s, %lld);",
                                          table, order, wxString::FromCDouble(v), id));
    }

    // One row with every order 2..40 set to the values of `v(order)`.
    template <class F>
    void harmonics(const wxString& table, long long id, F v)
    {
        wxString cols, qs;
        for (int n = 2; n <= 40; ++n) {
            cols += wxString::Format("H%d, ", n);
            qs += "?, ";
        }
        wxSQLite3Statement& st = stmt("h" + table, "INSERT INTO " + table + " (" + cols +
                                                        "Base_id) VALUES (" + qs + "?);");
        for (int n = 2; n <= 40; ++n)
            st.Bind(n - 1, v(n));
        st.Bind(40, wxLongLong(id));
        st.ExecuteUpdate();
        st.Reset();
    }

    // A voltage event; magnitude is Ratio for swells and Percent otherwise.
    void event(const wxString& table, long long id, int state, long long duration,
               double magnitude)
    {
        const wxString col = table == "swell" ? "Ratio" : "Percent";
        wxSQLite3Statement& st =
            stmt("e" + table, "INSERT INTO " + table + " (State, Duration, " + col +
                                  ", Queue, Base_id) VALUES (?, ?, ?, 0, ?);");
        st.Bind(1, state);
        st.Bind(2, wxLongLong(duration));
        st.Bind(3, magnitude);
        st.Bind(4, wxLongLong(id));
        st.ExecuteUpdate();
        st.Reset();
    }

    wxSQLite3Database db;

private:
    wxSQLite3Statement& stmt(const wxString& key, const wxString& sql)
    {
        auto it = m_stmts.find(key);
        if (it == m_stmts.end())
            it = m_stmts.emplace(key, db.PrepareStatement(sql)).first;
        return it->second;
    }
    std::map<wxString, wxSQLite3Statement> m_stmts;
};

// n markers, each followed by ";": the page lists the first n slots, each followed by ";".
inline std::string markers(int n)
{
    std::string t;
    for (int i = 0; i < n; ++i)
        t += "##;";
    return t;
}

// The slot texts of such a page.
inline std::vector<std::string> split_page(const std::string& page)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at = page.find(';'); at != std::string::npos; at = page.find(';', from)) {
        out.push_back(page.substr(from, at - from));
        from = at + 1;
    }
    return out;
}

} // namespace journaldb
