// The settings files hold one element per setting with its value in the attribute
// "Value"; these build and read such elements.
#pragma once

#include <wx/xml/xml.h>

inline wxXmlNode* add_element(wxXmlNode* parent, const wxString& name)
{
    auto* node = new wxXmlNode(wxXML_ELEMENT_NODE, name);
    parent->AddChild(node);
    return node;
}

inline void add_value(wxXmlNode* parent, const wxString& name, const wxString& value)
{
    add_element(parent, name)->AddAttribute("Value", value);
}

inline wxString value_of(const wxXmlNode* node, const wxString& missing)
{
    return node->GetAttribute("Value", missing);
}
