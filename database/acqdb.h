// The acquisition database of one instrument: "qmt880<suffix>.db" in the documents
// folder, fixed layout version 1.1, written in buffered transactions by the instrument's
// acquisition thread only.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>
#include <wx/string.h>

class DeviceRecord;

// One snapshot waiting for its transaction: the texts of its Base row and, per parameter
// that is stored and was read at least once, its values. The Base_id is not known yet:
// the parameter rows get the id that the Base row really receives when it is written.
struct SqlSnapshot {
    struct Row {
        int parm;     // index into ParmTable
        int first;    // into values
        int count;    // values in this row: 1, 3, 4 or the harmonics in use
    };
    wxString rejim;
    wxString pc_time;   // "YYYY-MM-DD hh:mm:ss"
    wxString dev_time;
    std::vector<Row> rows;
    std::vector<double> values;   // a value that is not finite is stored as NULL
};

// Pending snapshots, oldest first.
struct SqlBuffer {
    std::deque<SqlSnapshot> snapshots;
    int pending = 0;          // snapshots.size()
    size_t values = 0;        // values held by all snapshots, for the memory bound
};

class AcquisitionDb {
public:
    // A batch that keeps failing is kept up to these bounds; beyond them the oldest
    // snapshots are dropped, so a database that cannot be written cannot eat the memory.
    static constexpr int kMaxPendingSnapshots = 100000;
    static constexpr size_t kMaxPendingValues = 16u * 1024u * 1024u;   // 128 MB of values
    // Snapshots per transaction: a backlog (after a locked or a full spell) goes in parts,
    // so that a disk with a little room takes what fits and a failed part wastes little.
    static constexpr int kMaxSnapshotsPerCommit = 256;

    // How long a write waits for another program's lock on the file before the batch is
    // kept for a later store tick; the last write at the thread's end waits a little longer.
    static constexpr int kBusyTimeoutMs = 200;
    static constexpr int kFinalBusyTimeoutMs = 1000;

    // `log` receives every line the writer reports (the thread's WriteText). `alert`
    // receives one line when the file's state changes for the worse or back to normal:
    // not written (locked, failing, named by another instrument), then written again.
    explicit AcquisitionDb(std::function<void(const wxString&)> log,
                           std::function<void(const wxString&)> alert = nullptr);
    // Shutdown().
    ~AcquisitionDb();
    AcquisitionDb(const AcquisitionDb&) = delete;
    AcquisitionDb& operator=(const AcquisitionDb&) = delete;

    // The gate's one call (it stands for the pair "close, then open"): writes what is
    // pending (forced), then makes sure the file named by the record's m_DB_suffix (in
    // g_user_dir) is open with its layout. When that file is already open and its last
    // write succeeded, the connection is kept; otherwise the old one is closed, its name
    // released, and the new file claimed, opened and checked. Calling CloseDB first
    // works too, but throws away the kept connection. The record is the thread-side one.
    void InitDB(const DeviceRecord& rec);
    // Writes what is pending (forced) and closes; the file name stays claimed.
    void CloseDB();
    // Adds one snapshot of the thread-side record, then WriteSqlBufToDB(forced). Nothing
    // is added while no database is open or no parameter is stored. While another
    // program holds the file locked, or the file fails (a full disk, an I/O error, a file
    // that cannot be opened), snapshots are kept (within the bounds) and every call (one
    // per store tick) tries to write them, a failing file its oldest snapshot first and a
    // full disk only once it has gained room; a failing file is opened again here, and
    // the gates (InitDB) leave it alone.
    void FillSqlBuf(const DeviceRecord& rec, bool forced);
    // The store tick's tries of what waits apart from this instrument's snapshots: the files
    // asked for before the one now named (locked, failing) and every move that waits for
    // its file, each once. The collector calls it at every store tick it sees, whatever
    // its cycle did, so that nothing waits in memory longer than the file keeps it out.
    void StoreTick();
    // Writes the buffer, oldest first, when more than 10 snapshots are pending or when
    // forced: in transactions of at most kMaxSnapshotsPerCommit, and while the file is
    // failing the oldest snapshot alone first. On an error: connection dropped, what was not
    // committed kept; the error and the failing statement are logged when the file starts
    // failing, not at every retry.
    void WriteSqlBufToDB(bool forced);
    // At the thread's end: write pending (forced), close, release the file name. Must
    // run on the thread that opened the database (the name lock belongs to it).
    void Shutdown();

    // Other bounds than the defaults above (tests).
    void SetPendingLimits(int snapshots, size_t values);

    // Which instrument answers is not sure any more: from now on FillSqlBuf writes its
    // snapshots into a file of their own beside the instrument's,
    // "qmt880<suffix>.unconfirmed-YYYYMMDD-HHMMSS.db" (the time its first snapshot was
    // stored; "-2", "-3"... added when that name exists), with the same layout, bounds and
    // retries. The log pane is told the file once the doubt is said (SayDoubt()).
    void BeginDoubt();
    // The doubt has lasted: the log pane is told its file now, or when the file is made
    // if that is later, and the move that ends it. A doubt that is never said is moved
    // back unsaid; a doubt file that is kept is always said.
    void SayDoubt();
    // A serial number was read and confirmed; its file is named by `suffix`. When that is
    // the file the doubt began on, the doubtful snapshots move into it (MoveRows) and the
    // doubt file is removed: now, or while the file cannot be written at a later store tick
    // (StoreTick), at the latest at the end. The move belongs to that file, whatever file
    // the acquisition opens meanwhile; the instrument's later snapshots wait behind it, so
    // that the file holds them in the order they were taken. A move that cannot be done by
    // the end leaves the doubt file kept and said. Another file: the doubt file is kept,
    // and said with how many snapshots it holds.
    void EndDoubt(const wxString& suffix);
    // Snapshots are being written aside, or wait to be moved into the instrument's file.
    bool InDoubt() const { return m_doubting || !m_moves.empty(); }
    // The doubt file of this episode; empty while none was made.
    wxString UnconfirmedPath() const;

    bool IsOpen() const;
    // The last write or open found the file locked by another program.
    bool Busy() const { return m_busy; }
    // The last write or open failed otherwise: retried at the store ticks.
    bool Failing() const { return m_failing; }
    int Pending() const { return m_sqlBuf.pending; }
    // Files that were asked for before the one now named, still holding snapshots that
    // wait for them (locked, failing): tried at every store tick and at the end.
    int WaitingFiles() const { return static_cast<int>(m_left.size()); }
    int DbSlot() const { return m_dbSlot; }

private:
    struct Connection;

    void Log(const wxString& line) const;
    // The file's state for the user: `kind` names the trouble (empty: all is well); the
    // alert is given only when the kind changes.
    void State(const wxString& kind, const wxString& text);
    // `busy_ms`: how long the open waits for another program's lock.
    void Open(const wxString& path, int busy_ms = kBusyTimeoutMs);
    // Claims the file name and opens the file; told when another writer holds the name.
    void Claim(const wxString& name, const wxString& path);
    void Drop();
    void ReleaseName();
    // Snapshots or a move wait for this file.
    bool Waits() const { return m_sqlBuf.pending > 0 || !m_moves.empty(); }
    // Exchanges everything that belongs to one file (name, connection, pending snapshots,
    // the moves due into it, its state) with `other`.
    void SwapFile(AcquisitionDb& other);
    // The current file, its snapshots still waiting, goes on into m_left.
    void Retire();
    // Takes back the file `path` from m_left, when it is there.
    bool Adopt(const wxString& path);
    // The files in m_left: a try each; those that have taken all are closed.
    void RetryLeft();
    // A writer of m_left, the doubt file or one with a move due: opens the file again
    // when it was locked or failing, writes what waits and moves what is due.
    void Retry();
    // One snapshot into the buffer, then written as FillSqlBuf does.
    void Add(SqlSnapshot s, bool forced);
    void StartUnconfirmed();
    // Moves the oldest doubt file due into this file once it can; true when done.
    bool TryMove(bool confirmed_now);
    // The rows of the doubt file at `path` copied into this one under Base ids above every
    // id this file ever gave, in their order: the doubt file's ids made so in a transaction
    // of its own, then the copy in a transaction of this file alone. The rows copied, or -1
    // (the error logged; no snapshot moved, the doubt file whole).
    int MoveRows(const wxString& path);
    // The doubt file stays: closed and said with `why` and its rows.
    void KeepUnconfirmed(const wxString& why);
    void Keep(std::unique_ptr<AcquisitionDb> doubt, const wxString& why);
    // Doubt files beside the instrument file that an earlier run left: said, never moved.
    void TellLeftovers();
    // One of them, its name claimed: a journal that a kill left is rolled back; a file
    // that holds nothing, or only the copy a move made here, is removed; else it is said
    // with its snapshots.
    void RecoverLeftover(const wxString& file);
    // A line for the log pane (the alert), or the log when there is none.
    void Tell(const wxString& line) const;
    void Bound(SqlBuffer& buf);
    // Free bytes of the failing file's file system, for a user and in all; unknown when
    // it cannot be asked.
    struct Room {
        bool known = false;
        unsigned long long user = 0, all = 0;
    };
    Room RoomNow() const;
    // After a failed try: the room left when the disk was full, else none noted.
    void NoteRoom(bool full);
    // Whether a failing file is worth a try: not while a full disk has gained no room
    // since it failed (a free-space probe costs far less than an open and an insert).
    bool MoreRoom() const;
    // Writes the `count` oldest snapshots in one transaction and takes them from the
    // buffer; false (the error handled) when that failed.
    bool Commit(int count);
    // What the user is told while another program holds the file locked.
    wxString LockedText() const;

    std::function<void(const wxString&)> m_log;
    std::function<void(const wxString&)> m_alert;
    wxString m_state;         // the trouble last alerted; empty when none
    wxString m_path;          // the file asked for last, as the user is told it
    bool m_busy = false;
    bool m_failing = false;
    wxString m_failedPath;    // the file that failed, while m_failing
    Room m_roomAtFull;        // while m_failing on a full disk
    SqlBuffer m_sqlBuf;
    int m_dbSlot = -1;
    int m_dropped = 0;        // snapshots dropped by the bound since the last write
    int m_maxSnapshots = kMaxPendingSnapshots;
    size_t m_maxValues = kMaxPendingValues;
    std::unique_ptr<Connection> m_db;
    int m_committed = 0;      // snapshots this writer has written into its file

    // A doubt file confirmed as this file's instrument, waiting to be moved into it.
    struct DueMove {
        std::unique_ptr<AcquisitionDb> from;   // the doubt file's writer
        int after = 0;   // the newest snapshots of m_sqlBuf, taken after the confirmation
    };
    std::vector<DueMove> m_moves;   // oldest first; they belong to this file

    std::vector<std::unique_ptr<AcquisitionDb>> m_left;   // Retire()
    std::unique_ptr<AcquisitionDb> m_unconfirmed;         // the doubt file's writer
    bool m_doubting = false;  // BeginDoubt() until EndDoubt()
    bool m_doubtSaid = false; // SayDoubt() in this doubt episode
    bool m_said = false;      // a doubt file's writer: the log pane was told of it
    wxString m_doubtTarget;   // the instrument file the doubt began on
    std::vector<wxString> m_toldFiles;   // doubt files said kept or left over
    std::vector<wxString> m_leftoversSeen; // instrument files looked beside for leftovers
};
