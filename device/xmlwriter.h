// The settings files' documents written element by element: one record writes itself once
// through XmlSink, into a tree of the toolkit's nodes or straight into a file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <wx/string.h>

class wxXmlDocument;
class wxXmlNode;

// A character that an XML 1.0 document can carry: tab, line feed, carriage return and
// every code point from U+0020 on except the surrogates, U+FFFE and U+FFFF.
inline bool xml_char_allowed(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c < 0xD800) ||
           (c >= 0xE000 && c <= 0x10FFFF && c != 0xFFFE && c != 0xFFFF);
}

// Elements with attributes, no text: Start opens a child of the element last started and
// not yet ended, its attributes follow before any child of it, End closes it. Element and
// attribute names are ASCII.
class XmlSink {
public:
    virtual ~XmlSink() = default;

    virtual void Start(const char* name) = 0;
    virtual void Attribute(const char* name, const wxString& value) = 0;
    // A decimal integer, whatever the locale.
    virtual void Attribute(const char* name, int value) = 0;
    virtual void End() = 0;

    void Start(const wchar_t* name);
    void Start(const wxString& name);
    // The settings' usual element: <name Value="value"/>.
    template <class Name, class V>
    void Value(const Name& name, const V& value)
    {
        Start(name);
        Attribute("Value", value);
        End();
    }
};

// Builds the elements as the toolkit's nodes: under `parent`, or as the document's root.
class XmlTreeSink : public XmlSink {
public:
    explicit XmlTreeSink(wxXmlNode* parent);
    explicit XmlTreeSink(wxXmlDocument& doc);

    using XmlSink::Start;
    void Start(const char* name) override;
    void Attribute(const char* name, const wxString& value) override;
    void Attribute(const char* name, int value) override;
    void End() override;

private:
    wxXmlDocument* m_doc = nullptr;
    std::vector<wxXmlNode*> m_open;   // innermost last; the parent given first
};

// The document's bytes as they are made, exactly as the toolkit's document in UTF-8 saved
// indented by two has them: the declaration line, each element on a line of its own
// indented by two per level, "<name/>" for one without children, attribute values with
// < > & " and tab, line feed and carriage return as references, a line feed after the
// root. The only difference: a character that an XML document cannot carry (a control
// character other than tab, line feed and carriage return, U+FFFE, U+FFFF, a surrogate or
// a value beyond Unicode) is written as "?" (see xml_safe_text), where the toolkit wrote
// a file that no parser reads. `out` gets the bytes in pieces of about 64 KB; false from it
// stops the writing.
class XmlStreamWriter : public XmlSink {
public:
    using Output = std::function<bool(const char* data, size_t size)>;
    explicit XmlStreamWriter(Output out);

    using XmlSink::Start;
    void Start(const char* name) override;
    void Attribute(const char* name, const wxString& value) override;
    void Attribute(const char* name, int value) override;
    void End() override;

    // After the root element has ended: the last line end and the rest of the bytes to
    // `out`. False when `out` refused a piece, or the elements did not end as they began.
    bool Finish();

private:
    // Room for n more bytes at the end of the buffer; the buffer goes to `out` first when
    // it is full.
    char* Room(size_t n);
    void Put(const char* text, size_t n);
    void Indent(size_t depth);
    bool Flush();

    Output m_out;
    std::string m_buffer;
    size_t m_used = 0;
    bool m_failed = false;       // `out` refused a piece
    bool m_unbalanced = false;   // an element ended that was not open, or the like
    bool m_tag_open = false;   // the last start tag still takes attributes: no ">" yet
    bool m_root_done = false;
    std::string m_names;            // the open elements' names, one after another
    std::vector<size_t> m_name_at;  // where each begins in m_names
};
