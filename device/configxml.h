// The instrument's configuration files: UTF-8 XML documents under one named root.
#pragma once

#include <wx/xml/xml.h>

// An empty document of version 1.0 in UTF-8 with the root element; returns the root.
inline wxXmlNode* new_config_document(wxXmlDocument& doc, const wxString& root_name)
{
    doc.SetVersion("1.0");
    doc.SetFileEncoding("UTF-8");
    auto* root = new wxXmlNode(wxXML_ELEMENT_NODE, root_name);
    doc.SetRoot(root);
    return root;
}

// The root of the file at `path` when it loads as XML and the root has the name; else null.
inline const wxXmlNode* load_config_document(wxXmlDocument& doc, const wxString& path,
                                             const wxString& root_name)
{
    if (!doc.Load(path, "UTF-8") || !doc.GetRoot() || doc.GetRoot()->GetName() != root_name)
        return nullptr;
    return doc.GetRoot();
}

// The text with every character that an XML 1.0 document cannot carry (control characters
// other than tab, line feed and carriage return; U+FFFE, U+FFFF) as "?". Names and serial
// numbers come from the instrument's memory as they are: one stray byte must not make the
// whole file unreadable.
inline wxString xml_safe_text(const wxString& text)
{
    wxString out;
    out.reserve(text.length());
    for (wxUniChar c : text) {
        const wxUint32 v = c.GetValue();
        const bool allowed = v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v != 0xFFFE && v != 0xFFFF);
        out += allowed ? c : wxUniChar('?');
    }
    return out;
}
