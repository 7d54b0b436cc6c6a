#include "database/collector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <wx/utils.h>
#include <wx/log.h>

#include "device/descriptors.h"
#include "device/devicerecord.h"
#include "device/functions.h"
#include "device/globals.h"
#include "device/locks.h"
#include "device/parmtable.h"
#include "device/regmap.h"
#include "database/appstate.h"

namespace {

constexpr int kMaxHarmonics = 50;
// Raw words of one parameter: 50 elements of up to two registers.
constexpr size_t kRawBytes = 200;
// An idle thread sleeps until the next tick or its stop request; this only bounds how late
// it notices a counter or a flag that was changed without waking it.
constexpr std::chrono::milliseconds kIdleFallback(2000);
// How often a thread waiting for a port that another slot holds tries again.
constexpr unsigned kPortPollMs = 5;
// How long a cycle waits for a low descriptor number for its link. With a thousand
// instruments every link holds one for its cycle, and the cycles that a tick starts
// together end up to about a second after it.
constexpr unsigned kLowNumberPatienceMs = 2000;
// Attempts of each read after one that got no answer through all its attempts, while
// nothing has been heard since: over a serial line an unanswered attempt costs about a
// second, and a silence is to be told within half a minute wherever it begins.
constexpr int kDoubtfulAttempts = 4;
// Cycles that a doubt lasts before the log pane is told of it: a doubt that the same
// serial number ends sooner moves its snapshots back unsaid, so that a lossy link, which
// raises one now and then, does not fill the pane.
constexpr int kQuietDoubtCycles = 2;
// Neighbouring reads that may be registers the instrument never answers (nothing read
// between them), and attempts in a row that a lossy link may lose of the reads after them:
// together no silence.
constexpr int kMissingReads = 3;
constexpr int kLostAttempts = 6;
// Unanswered attempts in a row after the first read that got none through all its
// attempts that make a silence: one more than the missing reads after it and the lost
// attempts can make. With that read's eleven, 26 attempts: about 13 s over TCP and 26 s
// over a serial line.
constexpr int kSilentAttempts = (kMissingReads - 1) * kDoubtfulAttempts + kLostAttempts + 1;

} // namespace

CollectorThread::CollectorThread(wxEvtHandler* sink, int index, wxMutex* slotMutex,
                                 wxCondition* slotCondition, bool* finished)
    : wxThread(wxTHREAD_DETACHED), m_tickDone(g_tick_collect.load() - 1), m_sink(sink),
      m_acqdb([this](const wxString& line) { WriteText(line); },
              [this](const wxString& line) { Tell(line); }),
      m_index(index),
      m_slotCondition(slotCondition), m_slotMutex(slotMutex), m_finished(finished)
{
}

CollectorThread::~CollectorThread() = default;

void CollectorThread::RequestStop()
{
    m_stop = true;
    wake_collector(m_stop);
}

// The request is answered only inside a cycle, so there is nothing to wake for.
void CollectorThread::RequestPause() { m_pauseRequest = true; }

void CollectorThread::ResumeAcquire() { m_pauseRequest = false; }

DeviceRecord& CollectorThread::Rec() const { return g_threadRecords[m_index]; }

void CollectorThread::WriteText(const wxString& text) const
{
    // Release builds log nothing at debug level: what the thread meets stays visible on
    // standard error.
    std::fprintf(stderr, "%s\n", static_cast<const char*>(text.utf8_str()));
    // The text is the message itself, never a format.
    if (wxLog::IsLevelEnabled(wxLOG_Debug, wxLOG_COMPONENT))
        wxLogger(wxLOG_Debug, "collector", 55, "CollectorThread::WriteText", wxLOG_COMPONENT)
            .Log("%s", text);
}

void CollectorThread::Tell(const wxString& text) const
{
    // Only the thread writes its record's settings (at the hand-over), so no lock is needed.
    const DeviceRecord& rec = Rec();
    wxString who = wxString::Format(wxString::FromUTF8("Прибор %d"), m_index);
    if (!rec.m_Rejim.empty())
        who += " \"" + rec.m_Rejim + "\"";
    if (!rec.m_str_serial.empty())
        who += wxString::FromUTF8(", серийный номер ") + rec.m_str_serial;
    const wxString line = who + ": " + text;
    WriteText(wxString::Format("Thread 0x%lx ", m_threadId) + line);
    post_event(m_sink, wxEVT_LOG_LINE, m_index, line);
}

void CollectorThread::Trouble(enum Trouble kind, bool failing, const wxString& text)
{
    if (m_troubles[kind] == failing)
        return;
    m_troubles[kind] = failing;
    Tell(text);
}

void CollectorThread::TellAnswered(Answered answered)
{
    if (answered == m_answered)
        return;
    m_answered = answered;
    switch (answered) {
    case ANSWERED_ALL:
        Tell(wxString::FromUTF8("прибор снова отвечает на все запросы"));
        break;
    case ANSWERED_SOME:
        Tell(wxString::FromUTF8("прибор отвечает не на все запросы: часть значений отсутствует"));
        break;
    case ANSWERED_NONE:
        Tell(wxString::FromUTF8("прибор не отвечает: значения не считываются"));
        break;
    }
}

void CollectorThread::NoteRead(bool ok)
{
    m_lastReadInfo = false;
    // A read given up for a stop or a pause says nothing about the instrument.
    if (!ok && transfers_cancelled()) {
        m_silenceEnded = false;
        return;
    }
    EndRunIfHeard();
    const bool silence_ended = m_silenceEnded;
    m_silenceEnded = false;
    if (ok)
        return;
    m_cycleAnswered = false;
    if (!transfer_unanswered()) {
        // Refused (or garbled): an answer, so a register the instrument does not give.
        m_cyclePartial = true;
    } else if (m_runReads > 0) {
        ++m_runMissed;
    } else if (!silence_ended) {
        // A read of several transfers (the identification) whose text got no answer before
        // others were answered: a register the instrument does not give, unless the text
        // went unanswered in a silence that was said.
        m_cyclePartial = true;
    }
}

bool CollectorThread::NoteUnansweredAttempt(int attempt)
{
    if (transfers_cancelled())
        return true;
    EndRunIfHeard();
    // The run's earlier reads got no answer through all their attempts, also those that
    // NoteRead has not seen yet (the identification's texts come to it as one read).
    if (attempt == 0 && m_runReads > m_runMissed)
        m_runMissed = m_runReads;
    // A read's first attempt, or the first one after an answer, counts a read.
    if (m_runReads == 0 || attempt == 0)
        ++m_runReads;
    // The run's first read makes all its attempts; those after it count towards a silence.
    if (m_runMissed > 0)
        ++m_runAttempts;
    m_answersAtUnanswered = transfer_answers();
    if (!m_runSilent && m_runAttempts >= kSilentAttempts) {
        m_runSilent = true;
        TellAnswered(ANSWERED_NONE);
    }
    return m_runSilent || m_runMissed == 0 || attempt + 1 < kDoubtfulAttempts;
}

void CollectorThread::EndRunIfHeard()
{
    if (m_runReads == 0 || transfer_answers() == m_answersAtUnanswered)
        return;
    if (m_runMissed > 0 && !m_runSilent)
        m_cyclePartial = true;
    // A silence that was said ends here: a read that went on from it belongs to it.
    if (m_runSilent)
        m_silenceEnded = true;
    m_runReads = 0;
    m_runMissed = 0;
    m_runAttempts = 0;
    m_runSilent = false;
}

void CollectorThread::TellCycleAnswered()
{
    // A cycle cut short by a stop or a pause request tells nothing.
    if (transfers_cancelled())
        return;
    EndRunIfHeard();
    if (m_runSilent)
        return;
    if (m_cyclePartial)
        TellAnswered(ANSWERED_SOME);
    else if (m_cycleAnswered)
        TellAnswered(ANSWERED_ALL);
}

void CollectorThread::ReadIdentification()
{
    DeviceRecord& rec = Rec();
    const wxString before = rec.m_str_serial;
    bool disagreed = false;
    bool serial = false;
    uint64_t serial_breaks = UINT64_MAX;
    const bool info = ReadInfo(m_ctx, rec, &disagreed, &serial, &serial_breaks);
    NoteRead(info);
    NoteLink(info);
    m_lastReadInfo = true;
    if (!info)
        WriteText(wxString::Format("Thread 0x%lx read info error.", m_threadId));
    // The instrument is its serial number: once that is read and confirmed, a refused
    // text is only a missing value.
    if (serial_breaks != UINT64_MAX)
        m_serialAnswered = serial_breaks + m_opens;
    if (serial) {
        m_serialBreaks = m_serialAnswered;
        m_fwKey = VersionToInt(rec.m_str_swver);
        if (!rec.m_str_serial.empty())
            Identified(rec.m_str_serial == before);
        CheckSerial();
    } else if (disagreed && !transfers_cancelled()) {
        // Answers came, but not one serial number: another instrument may answer.
        Doubt();
    }
}

void CollectorThread::Doubt()
{
    if (m_doubt)
        return;
    m_doubt = true;
    m_doubtCycles = 0;
    m_acqdb.BeginDoubt();
}

uint64_t CollectorThread::Breaks() const { return transfer_breaks() + m_opens; }

void CollectorThread::NoteLink(bool ok)
{
    const uint64_t breaks = transfer_breaks();
    m_readError = !ok && breaks != m_breaksAtRead;
    m_breaksAtRead = breaks;
}

bool CollectorThread::ConfirmSerial()
{
    if (Breaks() == m_serialBreaks)
        return true;
    // Refused since the last break: asked again, the same instrument would refuse it again.
    if (Breaks() == m_serialAnswered) {
        Doubt();
        return true;
    }
    DeviceRecord& rec = Rec();
    wxString serial;
    const bool ok = ReadSerial(m_ctx, serial);
    NoteRead(ok);
    NoteLink(ok);
    if (!ok && transfers_cancelled())
        return false;
    if (ok && serial == rec.m_str_serial) {
        m_serialBreaks = Breaks();
        Identified(true);
        return true;
    }
    WriteText(wxString::Format("Thread 0x%lx serial number not confirmed after a break.",
                               m_threadId));
    Doubt();
    return true;
}

void CollectorThread::Identified(bool same)
{
    DeviceRecord& rec = Rec();
    if (m_doubt) {
        m_doubt = false;
        // The snapshots taken in doubt belong to the file this serial number names: moved
        // into it when that is the file the doubt began on, else kept where they are.
        m_acqdb.EndDoubt(same ? rec.m_DB_suffix : db_suffix_for(rec.m_str_serial));
    }
    if (same)
        return;
    // Another instrument's snapshots go to its own file from this cycle on: the next gate
    // opens it, before this cycle adds its snapshot. The GUI-side record follows at the
    // cycle's end (CopyValues); until it does, the hand-over keeps this serial number.
    rec.m_DB_suffix = db_suffix_for(rec.m_str_serial);
    m_adopted = rec.m_str_serial;
    m_dbChecked = false;
}

void CollectorThread::CheckSerial()
{
    const DeviceRecord& rec = Rec();
    // An empty serial keeps the file the instrument had; only one without any is lost.
    if (rec.m_str_serial.empty() && rec.m_DB_suffix.empty())
        Trouble(TROUBLE_SERIAL, true,
                wxString::FromUTF8("прибор не сообщает серийный номер: его данные не сохраняются"));
    else if (!rec.m_str_serial.empty())
        Trouble(TROUBLE_SERIAL, false, wxString::FromUTF8("прибор снова сообщает серийный номер"));
}

int CollectorThread::ParamLength(int count) const
{
    wxASSERT_MSG(count != 0, "ParamLength buffer overrun");
    if (count != kMaxHarmonics)
        return count;
    return Rec().HarmonicsInUse();
}

// ---------------------------------------------------------------------------------------
// Link and gate

int CollectorThread::LockLink(const wxString& name)
{
    // A stop or a pause request ends the wait for a port that another slot holds: a
    // borrowing pauses every thread on a shared line, the waiting ones included.
    static const std::atomic<bool> single_try{true};
    if (name.empty())
        return LINK_NO_LOCK;
    for (;;) {
        const int slot = LockPort(name, &single_try);
        if (slot >= 0 || m_stop || m_pauseRequest)
            return slot;
        wxMilliSleep(kPortPollMs);
    }
}

int CollectorThread::Connect()
{
    wxString why;
    const int slot = open_device_link(
        Rec(), [this](const wxString& name) { return LockLink(name); }, m_ctx, &why);
    if (!why.empty())
        WriteText(wxString::Format("Thread 0x%lx %s", m_threadId, why));
    return slot;
}

void CollectorThread::Disconnect()
{
    CloseModbus(m_ctx);
    if (m_portSlot >= 0 && m_portSlot < LOCK_SLOTS)
        UnlockPort(m_portSlot);
    m_portSlot = -1;
}

void CollectorThread::Pause()
{
    if (m_paused)
        return;
    WriteText(wxString::Format("Thread 0x%lx ResourceIsolated done.", m_threadId));
    Disconnect();
    m_readError = true;
    m_paused = true;
}

CollectorThread::Gate CollectorThread::Acquire()
{
    if (m_stop)
        return GATE_STOP;
    DeviceRecord& rec = Rec();

    // Settings hand-over, only when the GUI side does not hold its record right now.
    if (DeviceRecord* gui = g_devices[m_index]) {
        if (gui->m_Mutex.TryLock() == wxMUTEX_NO_ERROR) {
            if (rec.ConnectionDiffers(*gui))
                m_reconnect = true;
            // A thread that has taken no settings yet takes them whatever the flag says:
            // a record whose earlier thread already cleared it would stall it for good.
            if (gui->m_Changed || rec.m_Changed) {
                gui->CopySettings(rec);
                gui->m_Changed = false;
                rec.m_Changed = false;
                m_dbChecked = false;  // the database name may have changed
                if (rec.m_str_serial == m_adopted) {
                    m_adopted.clear();
                } else if (!m_adopted.empty()) {
                    rec.m_str_serial = m_adopted;
                    rec.m_DB_suffix = db_suffix_for(m_adopted);
                }
            }
            gui->m_Mutex.Unlock();
        }
    }

    if (m_pauseRequest) {
        Pause();
        return GATE_END;
    }
    if (m_paused) {
        m_paused = false;
        m_reconnect = true;
    }

    // A register the instrument refuses leaves the link as sound as an answered one: a
    // failed read has it opened again (NoteLink) only when an attempt got no answer or a
    // garbled one.
    if (m_readError || m_reconnect) {
        // A new link (the start, other settings, a pause) learns what it reaches; one
        // opened again after a failed read does too, unless that read was the
        // identification itself. Whichever it reaches, the link broke: the snapshot waits
        // for the serial number read after this (ConfirmSerial).
        const bool fresh = m_reconnect;
        Disconnect();
        ++m_opens;
        const int slot = Connect();
        if (slot < 0) {
            m_reconnect = true;
            // A wait for a shared port given up for a request is no connection failure.
            if (m_stop)
                return GATE_STOP;
            if (m_pauseRequest) {
                Pause();
                return GATE_END;
            }
            if (rec.m_Connection == CONNECTION_TCP)
                WriteText(wxString::Format("Thread 0x%lx %s acquire error. TCP-IP.", m_threadId,
                                           rec.m_IPAddress));
            else if (rec.m_Connection == CONNECTION_SERIAL)
                WriteText(wxString::Format("Thread 0x%lx %s acquire error. RS232_RS485.",
                                           m_threadId, rec.m_PortName));
            else
                WriteText(wxString::Format("Thread 0x%lx NONE acquire error.", m_threadId));
            Trouble(TROUBLE_LINK, true,
                    link_name(rec).empty()
                        ? wxString::FromUTF8("подключение не задано: ничего не считывается")
                        : wxString::Format(wxString::FromUTF8("нет связи с %s: ничего не "
                                                              "считывается и не сохраняется"),
                                           link_name(rec)));
            return GATE_END;
        }
        m_portSlot = slot;
        m_reconnect = false;
        if (rec.m_Connection == CONNECTION_TCP)
            WriteText(wxString::Format("Thread 0x%lx %s acquire done. TCP-IP.", m_threadId,
                                       rec.m_IPAddress));
        else
            WriteText(wxString::Format("Thread 0x%lx %s acquire done. RS-232.", m_threadId,
                                       rec.m_PortName));
        Trouble(TROUBLE_LINK, false,
                wxString::Format(wxString::FromUTF8("связь с %s установлена"), link_name(rec)));
        if (fresh || !m_lastReadInfo)
            ReadIdentification();
    }

    if (rec.m_Changed)
        return GATE_END;

    // Writes what is pending and (re)opens the database that the settings name. Snapshots
    // are only added after the last gate of a cycle, so once this has run in a cycle the
    // later gates find nothing to write unless the settings changed. A file that fails
    // is left to the store ticks (FillSqlBuf), which try it once each.
    if (!m_dbChecked || (m_acqdb.Pending() > 0 && m_acqdb.IsOpen())) {
        m_acqdb.InitDB(rec);
        m_dbChecked = true;
    }
    return GATE_GO;
}

// ---------------------------------------------------------------------------------------
// Cycle

void CollectorThread::ReadScale()
{
    if (m_fwKey < FW_1_9_0) {
        std::copy(std::begin(DEFAULT_SCALE_EXPONENTS), std::end(DEFAULT_SCALE_EXPONENTS),
                  m_exponent);
        return;
    }
    for (int k = 0; k < 3; ++k) {
        const bool ok = read_scale_exponent(m_ctx, m_fwKey, k, m_exponent[k]);
        NoteRead(ok);
        NoteLink(ok);
        if (!ok)
            WriteText(wxString::Format("Thread 0x%lx read scale error.", m_threadId));
    }
}

void CollectorThread::ReadAlarm()
{
    if (m_fwKey < FW_2_2_0) {
        m_alarmWord = 0;
        return;
    }
    uint16_t word = 0;
    const bool ok = qmt_read_et(m_ctx, nullptr, m_fwKey, REG_ALARM, 1, &word, sizeof word, nullptr);
    NoteRead(ok);
    NoteLink(ok);
    if (ok)
        m_alarmWord = word;
    else
        WriteText(wxString::Format("Thread 0x%lx read IsAlarm error.", m_threadId));
}

void CollectorThread::ReadParameters(Gate& last)
{
    DeviceRecord& rec = Rec();
    for (int i = 0; i < N_PARMS; ++i) {
        if (!rec.m_ShownParms[i] && !rec.m_StoreParms[i] && !rec.m_PlottedParms[i])
            continue;
        last = Acquire();
        if (last == GATE_STOP)
            return;
        // A value not read in this cycle is neither shown as fresh nor stored.
        if (last == GATE_END) {
            rec.m_Fresh.Set(i, false);
            continue;
        }
        const ParmDesc& p = ParmTable[i];
        const unsigned n = static_cast<unsigned>(
            std::min<int>(ParamLength(p.count), static_cast<int>(rec.m_Values[i].size())));
        // Parts of a block that this firmware lacks are not transferred; they read as 0.
        uint16_t raw[kRawBytes / 2] = {};
        const bool ok = qmt_read_et(m_ctx, rec.m_Values[i].data(), m_fwKey,
                                    static_cast<uint16_t>(p.address), n, raw, sizeof raw,
                                    rec.m_Scale);
        NoteRead(ok);
        NoteLink(ok);
        rec.m_Fresh.Set(i, ok);
        if (!ok)
            WriteText(wxString::Format("Thread 0x%lx read pqe error.", m_threadId));
    }
}

void CollectorThread::StoreSnapshots()
{
    DeviceRecord& rec = Rec();
    // A counter that moved by several steps counts once; each one that moved adds its own
    // snapshot. Counters that move after this look are seen at the next cycle's store.
    const int store = g_tick_store.load();
    const int force = g_tick_force.load();
    const int slice = g_tick_slice.load();
    if (store == m_seenStore && force == m_seenForce && slice == m_seenSlice)
        return;
    // Given up for a stop or a pause: the ticks stay unseen.
    if (!ConfirmSerial())
        return;
    if (store != m_seenStore) {
        m_seenStore = store;
        m_acqdb.FillSqlBuf(rec, false);
    }
    if (force != m_seenForce) {
        m_seenForce = force;
        m_acqdb.FillSqlBuf(rec, true);
    }
    if (slice != m_seenSlice) {
        m_seenSlice = slice;
        m_acqdb.FillSqlBuf(rec, true);
        post_event(m_sink, wxEVT_LOG_LINE, 0, wxString::Format(L"Срез записан %d", m_index));
    }
}

bool CollectorThread::Cycle()
{
    DeviceRecord& rec = Rec();
    // Between cycles the link is parked above select()'s range, so that every
    // instrument's link finds a low number for its cycle (device/descriptors.h). Without
    // one the link is dropped, and the gate's reconnection says why.
    if (m_ctx) {
        bool in_range = false;
        for (unsigned waited = 0;
             !in_range && waited <= kLowNumberPatienceMs && !m_stop && !m_pauseRequest;
             waited += LOW_DESCRIPTOR_WAIT_MS)
            in_range = link_into_select_range(m_ctx, LOW_DESCRIPTOR_WAIT_MS, nullptr);
        if (!in_range) {
            Disconnect();
            m_reconnect = true;
        }
    }
    struct ParkAtEnd {
        modbus_t*& ctx;
        ~ParkAtEnd() { park_link(ctx); }
    } park_at_end{m_ctx};

    m_dbChecked = false;
    m_cyclePartial = false;
    m_cycleAnswered = true;
    Gate gate = Acquire();
    if (gate != GATE_GO)
        return gate != GATE_STOP;
    // Unless the gate's new link has just read it.
    if (!m_lastReadInfo)
        ReadIdentification();

    gate = Acquire();
    if (gate != GATE_GO)
        return gate != GATE_STOP;
    ReadScale();
    ReadAlarm();
    for (int k = 0; k < 3; ++k)
        rec.m_Scale[k] = std::pow(10.0, m_exponent[k]);
    rec.m_IsAlarm = m_alarmWord != 0;

    ReadParameters(gate);
    if (gate != GATE_GO)
        return gate != GATE_STOP;

    gate = Acquire();
    if (gate != GATE_GO)
        return gate != GATE_STOP;
    bool clock = false;
    const bool clock_read = ReadClock(m_ctx, rec, &clock);
    NoteRead(clock_read);
    NoteLink(clock_read);
    if (!clock_read)
        WriteText(wxString::Format("Thread 0x%lx read clock error.", m_threadId));
    TellCycleAnswered();

    if (DeviceRecord* gui = g_devices[m_index])
        rec.CopyValues(*gui);
    // A snapshot carries the instrument's time: without this cycle's reading it would carry
    // an earlier one. The ticks stay unseen, so the next cycle that reads the clock stores.
    if (clock) {
        Trouble(TROUBLE_CLOCK, false,
                wxString::FromUTF8("часы прибора снова считываются: данные сохраняются"));
        StoreSnapshots();
    } else if (g_tick_store.load() != m_seenStore || g_tick_force.load() != m_seenForce ||
               g_tick_slice.load() != m_seenSlice) {
        Trouble(TROUBLE_CLOCK, true,
                wxString::FromUTF8("часы прибора не считаны: данные не сохраняются, пока "
                                   "часы не будут считаны"));
    }
    if (m_doubt && ++m_doubtCycles > kQuietDoubtCycles)
        m_acqdb.SayDoubt();
    post_event(m_sink, wxEVT_COLLECTOR_DATA, m_index);
    // The snapshot goes to its file now, once the values are on their way, rather than at
    // the next cycle's first gate: the commit (its syncs wait for the disk) no longer
    // delays the next cycle's values, and a crash in between loses nothing. A file that
    // another program holds locked was tried at this store tick already.
    if (m_acqdb.Pending() > 0 && !m_acqdb.Busy())
        m_acqdb.WriteSqlBufToDB(true);
    return true;
}

// ---------------------------------------------------------------------------------------
// Thread body

wxThread::ExitCode CollectorThread::Entry()
{
    m_threadId = static_cast<unsigned long>(wxThread::GetCurrentId());
    // A stop request ends the transfer in progress, not only the cycle: a line that
    // chatters or never answers would otherwise hold the thread through every retry. A
    // pause request does the same, so that a tool that borrows the link gets it within one
    // attempt's time-out rather than after the reads left before the next gate.
    const TransferCancel cancel_on_request(m_stop, m_pauseRequest);
    const UnansweredAttemptWatch silence_watch(
        [this](int attempt) { return NoteUnansweredAttempt(attempt); });
    WriteText(wxString::Format("Thread 0x%lx started (priority = %u)", m_threadId,
                               GetPriority()));

    // The slot may have served another instrument before: nothing read by that thread
    // may pass for a value of this one.
    DeviceRecord& rec = Rec();
    for (int i = 0; i < N_PARMS; ++i) {
        std::fill(rec.m_Values[i].begin(), rec.m_Values[i].end(), 0.0);
        rec.m_Fresh.Set(i, false);
    }
    rec.m_str_devname.clear();
    rec.m_str_serial.clear();
    rec.m_str_swver.clear();
    rec.m_str_hwver.clear();
    rec.m_str_implementation.clear();
    std::fill(std::begin(rec.m_DevClock), std::end(rec.m_DevClock), 0);
    std::fill(std::begin(rec.m_PcClock), std::end(rec.m_PcClock), 0);
    std::fill(std::begin(rec.m_Scale), std::end(rec.m_Scale), 0.0);
    rec.m_IsAlarm = false;
    rec.m_CircleLoadMax = rec.m_CircleLoadMin = 0;
    rec.m_Changed = true;

    m_seenCollect = g_tick_collect.load();
    m_tickDone = m_seenCollect;
    m_seenStore = g_tick_store.load();
    m_seenForce = g_tick_force.load();
    // A slice asked for before the start gives one slice snapshot in the first cycle.
    m_seenSlice = 0;
    // What waits for a file (another program's lock, a move) is tried at every store tick,
    // timed, forced or a slice, whatever the cycle did: without a snapshot of its own it
    // would stay in memory.
    const auto store_ticks = [] {
        return static_cast<unsigned>(g_tick_store.load()) +
               static_cast<unsigned>(g_tick_force.load()) +
               static_cast<unsigned>(g_tick_slice.load());
    };
    unsigned store_tried = store_ticks();

    while (!m_stop) {
        const int tick = g_tick_collect.load();
        if (tick == m_seenCollect) {
            wait_collect_tick(m_seenCollect, m_stop, kIdleFallback);
            continue;
        }
        m_seenCollect = tick;
        if (!Cycle())
            break;
        if (store_ticks() != store_tried) {
            store_tried = store_ticks();
            m_acqdb.StoreTick();
        }
        m_tickDone = tick;
    }
    Finish();
    return 0;
}

void CollectorThread::Finish()
{
    Disconnect();
    m_acqdb.Shutdown();
    WriteText(wxString::Format("Thread 0x%lx finished.", m_threadId));
    post_event(m_sink, wxEVT_LOG_LINE, 0,
               wxString::Format("Thread %ld finished", static_cast<long>(m_threadId)));
    // The GUI thread holds the mutex until it waits, so this lock completes inside its
    // wait. Nothing of this object may be touched after the unlock.
    wxMutex* mutex = m_slotMutex;
    wxCondition* condition = m_slotCondition;
    bool* finished = m_finished;
    if (mutex && condition) {
        mutex->Lock();
        if (finished)
            *finished = true;
        condition->Broadcast();
        mutex->Unlock();
    }
}
