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
