// The acquisition thread of one device slot: keeps the instrument's Modbus link, reads it
// once per collection tick, hands the values to the slot's GUI-side record, stores
// snapshots in the instrument's database and tells the main frame that values are there.
#pragma once

#include <atomic>
#include <cstdint>
#include <wx/string.h>
#include <wx/thread.h>

#include "database/acqdb.h"
#include "device/link.h"

class DeviceRecord;
class wxEvtHandler;
struct _modbus;
typedef struct _modbus modbus_t;

class CollectorThread : public wxThread {
public:
    // Events (values read, log lines) go to `sink`; none are posted when it is null. The
    // thread's last act is: lock `slotMutex`, set *finished (when given), broadcast
    // `slotCondition`, unlock; the object then frees itself. The stopping thread either
    // holds the mutex from before Run() and waits on the condition after the stop request,
    // or waits on it under the mutex until *finished is set (spurious wake-ups included).
    CollectorThread(wxEvtHandler* sink, int index, wxMutex* slotMutex,
                    wxCondition* slotCondition, bool* finished = nullptr);
    ~CollectorThread() override;

    // Asks the thread to end; it sees the request at its next gate, or at once when idle.
    void RequestStop();
    // Asks the thread to close its link and release its port; acknowledged in m_paused at
    // its next gate (a transfer in progress gives up after the attempt on the line), or at
    // once by a thread that waits for a port held by another slot. The same as setting
    // m_pauseRequest.
    void RequestPause();
    // Withdraws the pause request without waiting; the thread reconnects at its next gate.
    void ResumeAcquire();

    // Values to read for a parameter with `count` values: the harmonics in use of the
    // thread-side record for the 50 harmonic orders, else `count`.
    int ParamLength(int count) const;

    // The collection tick whose cycle the thread ended last, or the counter as it found
    // it at its start: equal to g_tick_collect while the thread has nothing to do until
    // the next tick (tests tell an idle thread by it).
    int TickDone() const { return m_tickDone.load(); }

    // Shared with the GUI thread. The three flags are independent single-writer flags
    // (m_stop, m_pauseRequest: GUI; m_paused: this thread), so no lock guards them. An idle
    // thread sleeps until the next tick: m_stop set directly instead of by RequestStop()
    // is seen up to two seconds later, unless wake_collectors() follows.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_pauseRequest{false};
    std::atomic<bool> m_paused{false};

protected:
    ExitCode Entry() override;

private:
    enum Gate { GATE_STOP = 0, GATE_END = 1, GATE_GO = 2 };

    // Troubles the user is told about once when they begin and once when they end.
    enum Trouble { TROUBLE_LINK, TROUBLE_CLOCK, TROUBLE_SERIAL, N_TROUBLES };
    // How much the instrument answers, told when it changes: silence as soon as it is
    // known, the rest at a cycle's end.
    enum Answered { ANSWERED_ALL, ANSWERED_SOME, ANSWERED_NONE };

    DeviceRecord& Rec() const;
    // One line of the thread's log: standard error always, the toolkit's debug log when on.
    void WriteText(const wxString& text) const;
    // A line for the log pane, naming the instrument; also written with WriteText.
    void Tell(const wxString& text) const;
    // Tells `text` when the trouble's state changes to `failing`.
    void Trouble(enum Trouble kind, bool failing, const wxString& text);
    void TellAnswered(Answered answered);
    // After each read (`ok`: it succeeded): a refusal makes the cycle a partial answer, a
    // read unanswered through all its attempts goes into the run.
    void NoteRead(bool ok);
    // After each attempt that got no answer (`attempt`: its number in its read): counts it
    // in the run and tells a silence as soon as the run makes one, without waiting out the
    // read's attempts; false: the read makes no further attempt.
    bool NoteUnansweredAttempt(int attempt);
    // Ends the run when the instrument has answered since its last unanswered attempt: the
    // reads it left unanswered were missing registers (a partial answer), unless it was
    // told as a silence.
    void EndRunIfHeard();
    // At the cycle's end: part of it refused or missing, or every read answered. A silence
    // goes on being told; a cycle whose last reads got no answer, or in which a silence
    // ended, says nothing, the one until the next answer tells what they were.
    void TellCycleAnswered();
    // Reads the identification and takes the firmware and serial number from it. Never
    // twice in a row on one link, so that the read after a failed one is another register.
    void ReadIdentification();
    void CheckSerial();
    // Which instrument answers is not sure any more: snapshots go into a doubt file of
    // their own from now on (said once one does), until a serial number is read and
    // confirmed.
    void Doubt();
    // After an identification that read and confirmed a serial number: `same` when it is
    // the record's. Ends a doubt (the doubt file moved into the file of the same
    // instrument, or kept for another one), and another instrument gets its own file
    // before this cycle stores.
    void Identified(bool same);
    // Port slot for a serial-port name or IP address, waiting while another user holds it
    // unless a stop or pause request comes; LINK_NO_LOCK then.
    int LockLink(const wxString& name);
    // Reads thread-side settings; port slot (>= 0) with m_ctx open, or a negative code.
    int Connect();
    void Disconnect();
    // Lets go of link and port for a pause request and acknowledges it in m_paused.
    void Pause();
    Gate Acquire();
    // One acquisition cycle; false: the thread must leave its loop.
    bool Cycle();
    void ReadScale();
    void ReadAlarm();
    void ReadParameters(Gate& last);
    void StoreSnapshots();
    void Finish();

    std::atomic<int> m_tickDone;    // TickDone()
    wxEvtHandler* m_sink;           // receives the posted events; may be null
    AcquisitionDb m_acqdb;          // SQL buffer, database connection, database name slot
    const int m_index;
    bool m_readError = false;       // the last read step failed (thread only)
    uint64_t m_faultsAtGate = 0;    // transfer_faults() at the last gate
    // Settings changed or a connection attempt failed; at the start there is no link yet,
    // whatever the slot's thread-side record holds from an earlier thread.
    bool m_reconnect = true;
    bool m_dbChecked = false;       // the database was written and checked in this cycle
    bool m_lastReadInfo = false;    // the link's last read was the identification
    bool m_doubt = false;           // which instrument answers is in doubt (Doubt())
    bool m_linkLost = false;        // the last connection attempt failed
    // A serial number this thread read that the GUI-side record has not shown back yet:
    // the hand-over keeps it, and its file, rather than the record's earlier ones.
    wxString m_adopted;
    bool m_troubles[N_TROUBLES] = {};
    Answered m_answered = ANSWERED_ALL;
    // A run is the attempts that got no answer since the instrument's last answer. Reads
    // it left unanswered through all their attempts are registers the instrument does not
    // give, or the start of a silence: a run over more reads than the neighbouring missing
    // registers and a lossy link's lost attempts after them can make is a silence.
    uint64_t m_answersAtUnanswered = 0; // transfer_answers() at the run's last attempt
    int m_runReads = 0;             // reads with an attempt in the run; 0: no run
    int m_runMissed = 0;            // reads of the run that failed unanswered
    bool m_runSilent = false;       // the run was told as a silence
    bool m_cyclePartial = false;    // this cycle has a refused or a missing register
    bool m_cycleAnswered = true;    // every read of this cycle succeeded so far
    wxCondition* m_slotCondition;
    wxMutex* m_slotMutex;
    bool* m_finished;
    uint32_t m_fwKey = 0;           // VersionToInt of the record's firmware version

    unsigned long m_threadId = 0;
    modbus_t* m_ctx = nullptr;
    int m_portSlot = -1;
    int m_seenCollect = 0, m_seenStore = 0, m_seenForce = 0, m_seenSlice = 0;
    int m_exponent[3] = {DEFAULT_SCALE_EXPONENTS[0], DEFAULT_SCALE_EXPONENTS[1],
                         DEFAULT_SCALE_EXPONENTS[2]};
    int m_alarmWord = 0;
};
