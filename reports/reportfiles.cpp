#include "reports/reportfiles.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/xml/xml.h>

#include "reports/reportsettings.h"

wxString new_generator_settings_file(const wxString& folder)
{
    // CreateTempFileName opens the name exclusively (mkstemp) and leaves the file empty.
    wxLogNull quiet;
    return wxFileName::CreateTempFileName(folder + "qmt-report-settings-");
}

bool write_generator_settings(const wxString& path, const wxString& output_dir)
{
    wxXmlDocument doc;
    auto* root = new wxXmlNode(wxXML_ELEMENT_NODE, "qmt-report-settings");
    doc.SetRoot(root);
    // Appended in order: the generator reads "ReportData" first.
    auto* data = new wxXmlNode(wxXML_ELEMENT_NODE, "ReportData");
    root->AddChild(data);
    SaveReportData(data);
    auto* dir = new wxXmlNode(wxXML_ELEMENT_NODE, "UserDirectory");
    dir->AddAttribute("Dir", output_dir);
    root->AddChild(dir);
    wxLogNull quiet;
    return doc.Save(path, 2);
}

bool read_instrument_serial(const wxString& folder, wxString& serial)
{
    const wxString path = folder + "qmt_settings.xml";
    if (!wxFileExists(path))
        return false;
    wxXmlDocument doc;
    {
        // The caller says what is wrong; the parser's own complaint would only repeat it.
        wxLogNull quiet;
        if (!doc.Load(path, "UTF-8"))
            return false;
    }
    const wxXmlNode* root = doc.GetRoot();
    if (!root || root->GetName() != "Settings")
        return false;
    for (const wxXmlNode* n = root->GetChildren(); n; n = n->GetNext())
        if (n->GetType() == wxXML_ELEMENT_NODE && n->GetName() == "Serial") {
            serial = n->GetAttribute("Value", "1");
            return true;
        }
    return false;
}
