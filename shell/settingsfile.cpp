// Reading and writing qmt_desk_ini.xml.
#include "shell/settingsfile.h"
#include "device/decimal.h"
#include "device/xmlvalue.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stream.h>
#include <wx/xml/xml.h>

#include "device/devicerecord.h"
#include "reports/reportsettings.h"

namespace {

const char* const ROOT_NAME = "qmt-desk-settings";

// Counts that index display arrays or tables: a hand-edited file must not push them out.
void bound_record(DeviceRecord& rec)
{
    rec.m_NPh = std::clamp(rec.m_NPh, 0, 2);
    // Stored as the count in use, so the file and the dialog show what is read.
    const wxString harmonics = wxString::Format("%d", rec.HarmonicsInUse());
    if (rec.m_NHarmonics != harmonics)
        rec.m_NHarmonics = harmonics;
    rec.m_Speed = std::clamp(rec.m_Speed, 0, 11);
    rec.m_Parity = std::clamp(rec.m_Parity, 0, 2);
}

// Collects the document's bytes; grows geometrically (a memory stream grows by each
// write's size, which makes saving a thousand records quadratic).
class ByteSink : public wxOutputStream {
public:
    std::string bytes;

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        bytes.append(static_cast<const char*>(buffer), size);
        return size;
    }
};

// The process's umask, read without changing it (umask() would, for every thread).
mode_t current_umask()
{
    wxFile status;
    if (wxFile::Exists("/proc/self/status") && status.Open("/proc/self/status")) {
        char text[4096];
        const ssize_t n = status.Read(text, sizeof text - 1);
        if (n > 0) {
            text[n] = '\0';
            if (const char* line = std::strstr(text, "Umask:"))
                return static_cast<mode_t>(std::strtol(line + 6, nullptr, 8));
        }
    }
    return 022;
}

int free_slot(DeviceRecord* devices[N_DEVICES], int from)
{
    for (int i = from; i < N_DEVICES; ++i)
        if (!devices[i])
            return i;
    return N_DEVICES;
}

} // namespace

DeskSettings::DeskSettings()
{
    m_ExportParms.fill(true);
}

DeskSettings::DeskSettings(const wxString& documents_dir)
    : m_FWDir(documents_dir), m_LogDir(documents_dir), m_BinDir(documents_dir)
{
    m_ExportParms.fill(true);
}

int setting_number(const wxString& text) { return leading_int(text, false); }

wxString unreadable_name(const wxString& path)
{
    const wxString base =
        path + ".unreadable-" + wxDateTime::Now().Format("%Y%m%d-%H%M%S");
    wxString name = base;
    for (int n = 2; wxFileName::Exists(name); ++n)
        name = wxString::Format("%s-%d", base, n);
    return name;
}

namespace {

// Keeps a file the reader could not use out of the way of the next save, and says so.
void move_aside(const wxString& path, const wxString& why, std::vector<wxString>* notices)
{
    const wxString moved = unreadable_name(path);
    wxString text;
    if (wxRenameFile(path, moved, false))
        text = wxString::Format("The settings file %s could not be read (%s). It was moved to "
                                "%s; the workstation starts without instruments.",
                                path, why, moved);
    else
        text = wxString::Format("The settings file %s could not be read (%s) nor moved aside; "
                                "the workstation starts without instruments and replaces it "
                                "at exit.",
                                path, why);
    if (notices)
        notices->push_back(text);
}

} // namespace

bool read_settings_file(const wxString& path, const wxString& documents_dir,
                        DeskSettings& settings, DeviceRecord* devices[N_DEVICES], int* records,
                        std::vector<wxString>* notices)
{
    if (records)
        *records = 0;
    if (!wxFileName::FileExists(path))
        return false;
    const wxULongLong size = wxFileName::GetSize(path);
    if (size != wxInvalidSize && size.GetValue() > static_cast<unsigned long long>(
                                                       MAX_SETTINGS_FILE_BYTES)) {
        move_aside(path,
                   wxString::Format("larger than %lld MB", MAX_SETTINGS_FILE_BYTES >> 20),
                   notices);
        return false;
    }
    wxXmlDocument doc;
    if (!doc.Load(path)) {
        move_aside(path, "not a well-formed XML document", notices);
        return false;
    }
    if (!doc.GetRoot() || doc.GetRoot()->GetName() != ROOT_NAME)
        return false;

    int created = 0;
    int left_out = 0;
    int next = 0;
    for (const wxXmlNode* child = doc.GetRoot()->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        const wxString& name = child->GetName();
        if (name == "m_collector_interval") {
            settings.m_collector_interval =
                std::clamp(setting_number(value_of(child, "1")), MIN_COLLECT_INTERVAL_MS,
                           MAX_COLLECT_INTERVAL_MS);
        } else if (name == "m_store_interval") {
            settings.m_store_interval =
                std::clamp(setting_number(value_of(child, "1")), 0, MAX_STORE_INTERVAL_MS);
        } else if (name == "m_force_interval") {
            settings.m_force_interval =
                std::clamp(setting_number(value_of(child, "1")), 0, MAX_STORE_INTERVAL_MS);
        } else if (name == "m_FWDir") {
            settings.m_FWDir = value_of(child, documents_dir);
        } else if (name == "m_LogDir") {
            settings.m_LogDir = value_of(child, documents_dir);
        } else if (name == "m_BinDir") {
            settings.m_BinDir = value_of(child, documents_dir);
        } else if (name == "m_ExportParms") {
            for (const wxXmlNode* p = child->GetChildren(); p; p = p->GetNext()) {
                if (p->GetType() != wxXML_ELEMENT_NODE)
                    continue;
                for (int i = 0; i < N_PARMS; ++i) {
                    if (p->GetName() == ParmTable[i].name) {
                        settings.m_ExportParms[i] = setting_number(value_of(p, "1")) != 0;
                        break;
                    }
                }
            }
        } else if (name == "ReportData") {
            LoadReportData(child);
        } else if (name == "Report2010Data") {
            LoadReport2010Data(child);
        } else if (name == "Data") {
            for (const wxXmlNode* item = child->GetChildren(); item; item = item->GetNext()) {
                if (item->GetType() != wxXML_ELEMENT_NODE || item->GetName() != "Data_Item")
                    continue;
                next = free_slot(devices, next);
                if (next >= N_DEVICES) {
                    ++left_out;
                    continue;
                }
                auto* rec = new DeviceRecord;
                rec->LoadXml(item);
                bound_record(*rec);
                devices[next++] = rec;
                ++created;
            }
        }
    }
    if (records)
        *records = created;
    if (left_out > 0 && notices)
        notices->push_back(wxString::Format(
            "The settings file %s lists %d instruments; the workstation serves at most %d. "
            "The last %d are left out and are not written back at exit.",
            path, created + left_out, N_DEVICES, left_out));
    return true;
}

int remove_settings_temporaries(const wxString& path)
{
    // write_settings_file names them after the file, a dot and six characters.
    const wxFileName target(path);
    const wxString dir = target.GetPath();
    const wxString head = target.GetFullName() + ".";
    wxDir folder(dir.empty() ? wxString(".") : dir);
    if (!folder.IsOpened())
        return 0;
    std::vector<wxString> stale;
    wxString name;
    for (bool more = folder.GetFirst(&name, head + "??????", wxDIR_FILES); more;
         more = folder.GetNext(&name)) {
        const wxString tail = name.Mid(head.length());
        if (tail.length() == 6 && std::all_of(tail.begin(), tail.end(), [](wxUniChar c) {
                return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            }))
            stale.push_back(wxFileName(dir, name).GetFullPath());
    }
    int removed = 0;
    for (const wxString& file : stale)
        removed += wxRemoveFile(file) ? 1 : 0;
    return removed;
}

wxXmlDocument* build_settings_document(const DeskSettings& settings,
                                       DeviceRecord* const devices[N_DEVICES])
{
    auto doc = std::make_unique<wxXmlDocument>();
    doc->SetVersion("1.0");
    doc->SetFileEncoding("UTF-8");
    auto* root = new wxXmlNode(wxXML_ELEMENT_NODE, ROOT_NAME);
    doc->SetRoot(root);

    add_value(root, "m_collector_interval", wxString::Format("%d", settings.m_collector_interval));
    add_value(root, "m_store_interval", wxString::Format("%d", settings.m_store_interval));
    add_value(root, "m_force_interval", wxString::Format("%d", settings.m_force_interval));
    add_value(root, "m_FWDir", settings.m_FWDir);
    add_value(root, "m_LogDir", settings.m_LogDir);
    add_value(root, "m_BinDir", settings.m_BinDir);
    wxXmlNode* parms = add_element(root, "m_ExportParms");
    for (int i = 0; i < N_PARMS; ++i)
        add_value(parms, ParmTable[i].name, settings.m_ExportParms[i] ? "1" : "0");
    SaveReportData(add_element(root, "ReportData"));
    SaveReport2010Data(add_element(root, "Report2010Data"));
    wxXmlNode* data = add_element(root, "Data");
    for (int i = 0; i < N_DEVICES; ++i)
        if (devices[i])
            devices[i]->SaveXml(add_element(data, "Data_Item"));
    return doc.release();
}

bool write_settings_file(const wxString& path, const DeskSettings& settings,
                         DeviceRecord* const devices[N_DEVICES])
{
    std::unique_ptr<wxXmlDocument> doc(build_settings_document(settings, devices));
    ByteSink out;
    if (!doc->Save(out, 2))
        return false;
    const std::string& bytes = out.bytes;

    const wxFileName target(path);
    const wxString dir = target.GetPath();
    if (!dir.empty() && !wxFileName::DirExists(dir) &&
        !wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
        return false;

    // The new text goes to a file of its own in the same folder (same file system), and
    // only a complete one replaces the old file.
    wxFile file;
    const wxString temp = wxFileName::CreateTempFileName(target.GetFullPath() + ".", &file);
    if (temp.empty())
        return false;
    // The temporary file is made private; the file it replaces keeps its own mode.
    struct stat old {};
    mode_t mode = 0;
    if (::stat(path.fn_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode = 0666 & ~current_umask();
    }
    if (::fchmod(file.fd(), mode) != 0) {
        file.Close();
        wxRemoveFile(temp);
        return false;
    }
    const bool written = file.Write(bytes.data(), bytes.size()) == bytes.size() && file.Flush() &&
                         fsync(file.fd()) == 0 && file.Close();
    if (!written || !wxRenameFile(temp, path, true)) {
        file.Close();
        wxRemoveFile(temp);
        return false;
    }
    return true;
}
