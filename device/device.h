// The workstation's image of one instrument's configuration: identification, the setup
// registers, the journal table with its record maps, the action points, the journal
// storage, and a register image that turns a record-map address back into a register,
// an element and a column name. GUI thread only; every transfer borrows the instrument's
// link (or uses the one given) and gives it back before the operation returns.
#pragma once

#include <cstdint>
#include <vector>
#include <wx/arrstr.h>
#include <wx/string.h>

#include "device/link.h"

class wxWindow;
struct RegDesc;

// One Modbus address of the register image.
struct RegImageEntry {
    int visible_index = 0;  // index in the visible register list; 0 = none
    int name_list = -1;     // index into Device::m_elementNames; -1 = none
    int element_index = 0;  // element of the register that holds this word
    int base_address = 0;   // the covering register's first address
    int start_words = 1;    // words per element where an element starts here, else 0
    int element_count = 1;  // the register's element count
    uint32_t type = 0;      // the register's type
    double divisor = 0;     // divisor of the element starting here; 0 inside an element
};

// How one log divides the journal storage.
struct JournalTableEntry {
    uint32_t records = 0;     // number of records
    uint16_t record_size = 0; // data words per record; 0 = log not used
};

struct ApCondition {
    uint16_t operation = 0;
    uint16_t function = 0;
    uint16_t register_address = 0; // the register the condition tests
    uint32_t value = 0;
};

struct TriggerGroup {
    ApCondition conditions[4];
    uint16_t delay = 0;
    uint16_t actions[4] = {};
};

// One detector of the instrument: a switch-off and a switch-on trigger group.
struct ActionPoint {
    TriggerGroup off;
    TriggerGroup on;
};

// What Device::Format asks of the user and shows while the storage is formatted. The
// windows belong to the caller (setup/format_ui.h is the dialog form of it).
class FormatUi {
public:
    virtual ~FormatUi() = default;
    // "Произвести форматирование карты?"; true only for Yes.
    virtual bool Confirm() = 0;
    // The progress window opens, takes raw progress values 0..65535 and closes again; the
    // close comes on every path once it has opened.
    virtual void BeginProgress() = 0;
    // Shows the value. False only when the user asked to stop and confirmed it
    // ("Вы действительно хотите прервать форматирование?").
    virtual bool UpdateProgress(unsigned value) = 0;
    // What the format asks at every poll: UpdateProgress, and false as well once the
    // program is asked to end (g_terminating), which thus stops the wait as an abort does.
    bool CarryOn(unsigned value);
    virtual void EndProgress() = 0;
    // "Форматирование завершено".
    virtual void Succeeded() = 0;
};

constexpr int JOURNAL_LOGS = 8;
constexpr int RECORD_MAP_WORDS = 246;
constexpr int ACTION_POINTS = 8;
constexpr int REG_IMAGE_SIZE = 65536;
// Bytes that one waveform record takes of the journal storage.
constexpr uint32_t WAVE_RECORD_BYTES = 24576;

class Device {
public:
    Device(int index, wxWindow* owner);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The visible register list of a map generation (0: before 2.0.0, 1: from 2.0.0):
    // "---" and the caption of every measured register this firmware has, into a list
    // that keeps itself sorted; count = the number of entries added.
    void FillRegisterNames(int generation, int& count, wxSortedArrayString& sorted) const;

    bool GetFW(modbus_t* ctx);
    // Without a context the link is borrowed; one that cannot be had is left to the caller
    // to name with the failure (with_failure_cause).
    bool ReadAllSettings(modbus_t* ctx);
    void SetJournalStorage(bool use_card);
    // The medium a format lays the journals on: from 2.0.0 the SD-mode flag, before it the
    // card whenever one is present (older firmware has no mode to be told).
    bool JournalOnCard() const;

    bool ReadJournalTable(modbus_t* ctx);
    void GroupLogMap(int log);
    bool WriteJournalTable(modbus_t* ctx);
    bool ReadAP(modbus_t* ctx);
    bool WriteAP(modbus_t* ctx);
    bool WritePWD(modbus_t* ctx);
    bool CheckJournal() const;
    void Format(FormatUi& ui);

    wxWindow* m_owner;
    int m_visibleCount = 0;
    std::vector<int> m_visibleAddress;
    std::vector<wxArrayString> m_elementNames;
    std::vector<RegImageEntry> m_image;
    int m_mapLength = 54;
    uint16_t m_analyseCode = 0;
    JournalTableEntry m_journal[JOURNAL_LOGS];
    uint16_t m_recordMap[JOURNAL_LOGS][RECORD_MAP_WORDS] = {};
    uint16_t m_runTable[JOURNAL_LOGS][RECORD_MAP_WORDS] = {};
    uint16_t m_waveRecords = 0;
    ActionPoint m_actionPoints[ACTION_POINTS];
    bool m_loaded = true;
    uint32_t m_sdPresent = 0;
    // Cards of 4 GiB and more are common: the byte counts are 64-bit.
    uint64_t m_sdBytes = 0;
    uint32_t m_fw = 0;
    uint8_t m_hwVersion = 0;
    uint16_t m_jbufSize = 0;
    uint64_t m_storageBytes = 0;
    uint32_t m_blockBytes = 0;

    // Settings image: the raw words of the setup registers.
    uint16_t m_IFACE = 0;
    uint16_t m_RTUBAUD = 0;
    uint16_t m_RTUADDR = 0;
    uint16_t m_RTUPARITY = 0;
    uint16_t m_IPADDR[4] = {};
    uint16_t m_NETMASK[4] = {};
    uint16_t m_GWADDR[4] = {};
    uint16_t m_DNSADDR[4] = {};
    uint16_t m_LOOKUP_NAME_P1[64] = {};
    uint16_t m_LOOKUP_NAME_P2[64] = {};
    uint16_t m_SETUP_URANGE = 0;
    uint16_t m_SETUP_IRANGE = 0;
    uint16_t m_SETUP_KTU = 0;
    uint16_t m_SETUP_KTI = 0;
    uint16_t m_SETUP_CONNTYPE = 0;
    uint16_t m_SETUP_DEFAULTMENU = 0;
    uint16_t m_SETUP_DEFAULTMENUITEM = 0;
    uint16_t m_SETUP_ISCALE = 0;
    uint16_t m_SETUP_USCALE = 0;
    uint16_t m_SETUP_PSCALE = 0;
    uint16_t m_SETUP_ESCALE = 0;
    uint32_t m_SETUP_ACFREQNOM = 0;
    uint32_t m_SETUP_UDIN = 0;
    uint16_t m_SETUP_UHIGHSETPOINT = 0;
    uint16_t m_SETUP_ULOWSETPOINT = 0;
    uint16_t m_UDP1_TOUT = 0;
    uint16_t m_UDP2_TOUT = 0;
    uint16_t m_UDP1_MAP[2] = {};
    uint16_t m_UDP2_MAP[2] = {};
    uint16_t m_UDP1_ADDR[4] = {};
    uint16_t m_UDP2_ADDR[4] = {};
    uint16_t m_UDP1_PORT = 0;
    uint16_t m_UDP2_PORT = 0;
    uint16_t m_SD_MODE = 0;
    int16_t m_QMTA_NTP_TIME_ZONE = 180;
    int16_t m_QMTA_NTP_LEEP_SECONDS = 35;
    uint16_t m_GPS_MODE = 0;

    wxString m_serial;
    double m_scale[3] = {};
    int m_index;
    // The password written before configuration is stored (0..9999): the number last
    // confirmed at the password prompt (g_last_password) when the image was made. Only the
    // instrument compares it with anything.
    int m_password = 0;

private:
    void BuildRegisterImage(const wxSortedArrayString& visible);
    bool ReadSettingsWith(modbus_t* ctx);
    bool ReadJournalTableWith(modbus_t* ctx);
    bool WriteJournalTableWith(modbus_t* ctx);
    bool TransferAP(modbus_t* ctx, bool write);
    bool WritePWDWith(modbus_t* ctx);
    void FormatWith(modbus_t* ctx, int slot, uint16_t command, FormatUi& ui);
};

// The column-name suffix of each element of the register, appended to `names`.
void reg_element_suffixes(const RegDesc* desc, wxArrayString& names);
