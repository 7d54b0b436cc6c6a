// The instrument's configuration files: UTF-8 XML documents under one named root.
#pragma once

#include <string>
#include <wx/xml/xml.h>

#include "device/atomicfile.h"
#include "device/xmlwriter.h"

// An empty document of version 1.0 in UTF-8 with the root element; returns the root.
inline wxXmlNode* new_config_document(wxXmlDocument& doc, const wxString& root_name)
{
    doc.SetVersion("1.0");
    doc.SetFileEncoding("UTF-8");
    auto* root = new wxXmlNode(wxXML_ELEMENT_NODE, root_name);
    doc.SetRoot(root);
    return root;
}

// The document as the bytes of its file (indented by two); false when it cannot be made.
bool xml_document_bytes(const wxXmlDocument& doc, std::string& bytes);

// How writing a configuration file went.
struct ConfigFileWrite {
    // None: written. Otherwise the step that failed: NotRegular, Database and Create leave
    // no new file made at all; Write and Replace come after it was made.
    AtomicFile::Fault fault = AtomicFile::Fault::None;
    // The failure in a sentence for the log pane, naming the path and the system's reason.
    wxString reason;

    explicit operator bool() const { return fault == AtomicFile::Fault::None; }
    // True when the new file could not even be made beside the target.
    bool NotMade() const
    {
        return fault == AtomicFile::Fault::NotRegular || fault == AtomicFile::Fault::Database ||
               fault == AtomicFile::Fault::Create;
    }
};

// Writes the document to `path` as every file the user names is written (device/
// atomicfile.h): a complete file replaces the one there, a failure leaves it as it was,
// a device node, a folder or a database is refused and a link is followed. With a set the
// finished file joins it instead (AtomicFileSet::Add).
ConfigFileWrite save_config_document(const wxXmlDocument& doc, const wxString& path,
                                     AtomicFileSet* set = nullptr);

// The root of the file at `path` when it loads as XML and the root has the name; else null.
inline const wxXmlNode* load_config_document(wxXmlDocument& doc, const wxString& path,
                                             const wxString& root_name)
{
    if (!doc.Load(path, "UTF-8") || !doc.GetRoot() || doc.GetRoot()->GetName() != root_name)
        return nullptr;
    return doc.GetRoot();
}

// The text with every character that an XML 1.0 document cannot carry (control characters
// other than tab, line feed and carriage return; U+FFFE, U+FFFF; surrogates and values
// beyond Unicode, which the toolkit cannot even encode) as "?". Names and serial numbers
// come from the instrument's memory as they are: one stray byte must not make the whole
// file unreadable.
inline wxString xml_safe_text(const wxString& text)
{
    wxString out;
    out.reserve(text.length());
    for (wxUniChar c : text)
        out += xml_char_allowed(c.GetValue()) ? c : wxUniChar('?');
    return out;
}
