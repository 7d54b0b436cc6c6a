// qmt_desk_ini.xml, the workstation's settings file: intervals, remembered folders,
// export flags, both report records and one Data_Item per instrument slot. No windows.
#pragma once

#include <array>
#include <string>
#include <vector>
#include <wx/string.h>

#include "device/atomicfile.h"
#include "device/globals.h"
#include "device/parmtable.h"

class DeviceRecord;
class XmlSink;
class wxXmlDocument;

// What the application object keeps of the file besides the records.
struct DeskSettings {
    DeskSettings();
    explicit DeskSettings(const wxString& documents_dir);

    int m_collector_interval = 2000;   // milliseconds
    int m_store_interval = 2000;       // 0 = storage timer not running
    int m_force_interval = 60;         // 0 = forced-storage timer not running
    wxString m_FWDir, m_LogDir, m_BinDir;
    std::array<bool, N_PARMS> m_ExportParms;
};

// Interval bounds: what the interval prompts accept (the collection timer, which always
// runs, 1 to 100 s; the storage timers up to an hour, 0 = stopped).
constexpr int MIN_COLLECT_INTERVAL_MS = 1000;
constexpr int MAX_COLLECT_INTERVAL_MS = 100 * 1000;
constexpr int MAX_STORE_INTERVAL_MS = 3600 * 1000;

// A settings file for every instrument slot is a few megabytes; a larger one is refused
// rather than parsed for minutes.
constexpr long long MAX_SETTINGS_FILE_BYTES = 32LL * 1024 * 1024;

// Longest leading signed decimal integer of the text; 0 when there is none. Saturates.
int setting_number(const wxString& text);

// The XML document of a settings file, read in time that grows with its size only
// (whatever one text, comment or attribute holds): elements, attributes, text and CDATA;
// whitespace between elements, comments and processing instructions are left out. False
// with the reason in the user's words, to follow "Файл настроек ", when it cannot be read or
// is not well-formed (then with the line where the parser stopped and what it found
// there); `detail` gets the parser's own words, "<path>:<line>: <message>", when it
// stopped.
bool load_settings_xml(const wxString& path, wxXmlDocument& doc, wxString* why = nullptr,
                       wxString* detail = nullptr);

// What the start found at the settings path, so that the exit replaces nothing else: a
// file the user keeps there, or one another program put or changed there, is not the file
// whose settings the program holds.
struct SettingsOrigin {
    enum class Found {
        Nothing,   // no file: a first start
        Read,      // the settings file that was read, `file`
        Kept,      // something that could not be taken as the settings nor moved aside
        Unseen,    // the path could not be looked at (a folder without search permission)
    };
    Found found = Found::Nothing;
    // What the file holds (its bytes, not its inode number, which some file systems do not
    // keep).
    FileContent file;
};

// Reads the file at path. Nothing at path (a first start) changes nothing and gives false.
// So does anything there that cannot be taken as the settings: no regular file (a folder,
// a pipe, a link that leads nowhere), one that cannot be read, one larger than
// MAX_SETTINGS_FILE_BYTES, one that does not parse, one whose root is not
// "qmt-desk-settings"; each is moved aside (unreadable_name), so that the exit neither
// replaces it nor fails on it. So does a path that cannot be looked at (lstat fails with
// anything but ENOENT). Otherwise settings take the file's values (folders missing
// in the file become documents_dir), g_ReportData and g_Report2010Data are filled, and
// each Data_Item becomes a new record in the next free slot of devices, at most N_DEVICES
// in all; *records gets the number created. *notices gets what the user must be told:
// such a file (its new name, or why it could not be moved, the parser's own words when it
// stopped, then last, short, what is wrong with it), a path that could not be looked at
// and why, or the instruments beyond N_DEVICES that are left out. *origin gets what was
// found, for save_settings_file. With `note`, a file moved aside is noted first
// (note_untold).
bool read_settings_file(const wxString& path, const wxString& documents_dir,
                        DeskSettings& settings, DeviceRecord* devices[N_DEVICES],
                        int* records = nullptr, std::vector<wxString>* notices = nullptr,
                        SettingsOrigin* origin = nullptr, bool note = false);

// A name beside path that no file has yet: path + ".unreadable-YYYYMMDD-HHMMSS", with
// "-2", "-3", ... added when needed.
wxString unreadable_name(const wxString& path);

// The elements that write_settings_file saves, the root and all in it, into `out`: records
// of the occupied slots in slot order, so slots are renumbered from 0 at the next start.
void write_settings_elements(XmlSink& out, const DeskSettings& settings,
                             DeviceRecord* const devices[N_DEVICES]);

// A digest of the bytes write_settings_file would write now (64-bit FNV-1a), without
// writing them: two states of the settings that save the same file give the same number.
unsigned long long settings_fingerprint(const DeskSettings& settings,
                                        DeviceRecord* const devices[N_DEVICES]);

// Writes the file as the elements are made, into a temporary file beside path, and renames
// it over path once complete, so a failed write leaves the previous file as it was. The
// bytes are those of the toolkit's document saved indented by two (XmlStreamWriter), with
// no document built first: 1024 instruments' settings are about 10 MB. Creates a missing
// folder. The file keeps the mode it had (a new one gets the usual mode under the umask).
// On failure *why gets the step that failed and the system's reason; the toolkit shows
// nothing.
bool write_settings_file(const wxString& path, const DeskSettings& settings,
                         DeviceRecord* const devices[N_DEVICES], wxString* why = nullptr);

// The save of the settings, at the exit and after each change the user confirms. Writes
// as write_settings_file does where nothing is at path, or over the file the program
// holds (origin: the one the start read, or the one the last save wrote), unchanged
// since. Anything else there (what the start could not take or could not look at, a file
// another program put there or changed during the run) is kept under a new name
// (unreadable_name), and the new file written in its place. The new file is complete
// before it takes the path, in one step with whatever stands there then, which is what
// is checked (AtomicFile::CommitKeeping): the path holds the old file or the new one at
// every moment, and a file another writer puts there up to that step is kept, never
// replaced unread. What cannot be kept is left as it is and nothing is written; neither is
// anything written where path cannot be looked at now. False when the settings were not
// saved. True when they are in the file at path, also when its folder could not be synced
// afterwards (*unsynced then true, and *told says that a power cut may bring back the
// earlier file). *told gets what the user must be told, in Russian, in one text: where the
// file that stood there went, that the folder could not be synced, or that the settings
// were not saved, why, and what is at path now; empty after a plain write. After a write,
// origin is the file written. With `note`, each name a file is set aside under is noted
// first (note_untold).
bool save_settings_file(const wxString& path, SettingsOrigin& origin, const DeskSettings& settings,
                        DeviceRecord* const devices[N_DEVICES], wxString* told = nullptr,
                        bool note = false, bool* unsynced = nullptr);

// One copy of the program per settings file: two copies would acquire every instrument
// into the same databases and set each other's settings file aside at every save. The
// lock is an flock on a file of the program's own beside the settings (path + ".lock"),
// held for the process's life, so a kill cannot leave it behind; the copy that holds it
// also listens on a socket beside it (path + ".sock") for a second start that asks for its
// window, and tells it whether the window was brought forward or this copy is ending (a
// second start that took the window for the program's would leave the user with none once
// the exit is over). Both names are removed by Release.
class SettingsLock {
public:
    enum class Result {
        Held,     // this process holds it now
        Busy,     // another process holds it
        Failed,   // it could not be taken (why says it): the program runs unguarded
    };
    SettingsLock() = default;
    ~SettingsLock() { Release(); }
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

    // Takes the lock of the settings at `settings_path`, creating its folder when missing.
    // Taking the one held already changes nothing; another is released first.
    Result Take(const wxString& settings_path, wxString* why = nullptr);
    // Removes the lock's file and the socket, then lets the lock go; every call still open
    // ends, which its caller takes for the end of this copy.
    void Release();
    bool Held() const { return m_fd >= 0; }
    // Where a second start calls (non-blocking; -1 where no socket could be made: a folder
    // whose path is too long for one, say, or after Ending).
    int Listener() const { return m_listen; }
    // Takes every call waiting on Listener(); true when there was one. Each waits for Shown
    // or Ending to answer it.
    bool Answer();
    // Tells the callers Answer took that the window is in front of the user. Their calls
    // stay open, so that Ending can still reach them.
    void Shown();
    // The exit has begun: every caller, answered or not, learns it, and so does every later
    // one (from the lock's file: the exit's main loop may not run again to answer a call).
    void Ending();

private:
    void CloseListener();   // and removes the socket's name
    int m_fd = -1;
    int m_listen = -1;
    std::string m_lock, m_socket;
    std::vector<int> m_waiting;   // calls taken, not answered yet
    std::vector<int> m_told;      // calls answered Shown, still open
};

// A second start's call to the copy that holds the lock of a settings file.
class RunningCopyCall {
public:
    enum class Answer {
        Shown,        // its window was brought forward
        Unanswered,   // nothing said within the wait (a busy copy; no socket to call)
        Ending,       // its exit has begun, or is over: the lock comes free
    };
    RunningCopyCall() = default;
    ~RunningCopyCall() { Close(); }
    RunningCopyCall(const RunningCopyCall&) = delete;
    RunningCopyCall& operator=(const RunningCopyCall&) = delete;

    // Calls the copy and waits up to `wait` for its answer.
    Answer Call(const wxString& settings_path, int wait_ms);
    // After Shown or Unanswered, the call stays open: readable once the copy says more.
    int Fd() const { return m_fd; }
    // What the copy has said by now, never waiting: Ending once its exit has begun.
    Answer Heard();

private:
    Answer Await(int wait_ms);
    void Close();
    int m_fd = -1;
    Answer m_heard = Answer::Unanswered;
};

// Names of settings files set aside that no box has shown yet, one a line in a file of the
// program's own beside the settings (path + ".untold"): a run killed or ended by a signal
// before its box leaves them for the next start to name. Each set-aside name is noted
// before the file gets it, so a kill between the two leaves nothing unnamed.
void note_untold(const wxString& settings_path, const wxString& aside);
// The noted names that are still there.
std::vector<wxString> untold_set_asides(const wxString& settings_path);
// Forgets the names that `shown` (a box's whole text) holds, and those no longer there;
// the record goes once it is empty.
void forget_told(const wxString& settings_path, const wxString& shown);
