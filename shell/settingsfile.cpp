// Reading and writing qmt_desk_ini.xml.
#include "shell/settingsfile.h"
#include "device/decimal.h"
#include "device/xmlvalue.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <unistd.h>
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

bool read_settings_file(const wxString& path, const wxString& documents_dir,
                        DeskSettings& settings, DeviceRecord* devices[N_DEVICES], int* records)
{
    if (records)
        *records = 0;
    if (!wxFileName::FileExists(path))
        return false;
    wxXmlDocument doc;
    if (!doc.Load(path) || !doc.GetRoot() || doc.GetRoot()->GetName() != ROOT_NAME)
        return false;

    int created = 0;
    int next = 0;
    for (const wxXmlNode* child = doc.GetRoot()->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        const wxString& name = child->GetName();
        if (name == "m_collector_interval") {
            settings.m_collector_interval =
                std::clamp(setting_number(value_of(child, "1")), 1, MAX_COLLECT_INTERVAL_MS);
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
                if (next >= N_DEVICES)
                    break;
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
    return true;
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
    const bool written = file.Write(bytes.data(), bytes.size()) == bytes.size() && file.Flush() &&
                         fsync(file.fd()) == 0 && file.Close();
    if (!written || !wxRenameFile(temp, path, true)) {
        file.Close();
        wxRemoveFile(temp);
        return false;
    }
    return true;
}
