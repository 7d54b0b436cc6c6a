/*
 * Builds settings documents through the XmlSink interface. The wide and wxString Start overloads
 * turn a name into UTF-8 and pass it to the char overload. XmlTreeSink makes toolkit nodes and
 * keeps a stack of the elements still open. XmlStreamWriter writes bytes into a 64 KB buffer that
 * goes to `out` whenever it fills. It keeps the open elements' names in one string with their
 * offsets, whether the last start tag still awaits ">", and the flags that Finish reports. Calls
 * must nest as Start, its Attributes, its children, then End, with Finish after the root has
 * ended.
 */
#include "device/xmlwriter.h"

#include <charconv>
#include <cstring>
#include <utility>
#include <wx/xml/xml.h>

// Each wide character is one code point here (the toolkit keeps its strings so on the
// systems this program runs on).
static_assert(sizeof(wchar_t) == 4, "wide characters are UTF-32");

void XmlSink::Start(const wchar_t* name)
{
    // The tables' names are short ASCII: no conversion of the toolkit's needed.
    char narrow[64];
    size_t n = 0;
    // The loop stops at the name's end, at a non-ASCII character, or after 63 characters so the
    // terminator fits. If name[n] is not zero it stopped early: a 70-character ASCII name stops at
    // n = 63 and goes through wxString instead.
    for (; name[n] && n + 1 < sizeof narrow && static_cast<unsigned>(name[n]) < 0x80; ++n)
        narrow[n] = static_cast<char>(name[n]);
    if (name[n]) {
        Start(wxString(name));
        return;
    }
    narrow[n] = '\0';
    Start(static_cast<const char*>(narrow));
}

void XmlSink::Start(const wxString& name)
{
    // The UTF-8 buffer lives until the end of the full expression, so the pointer stays valid for
    // the whole call.
    Start(static_cast<const char*>(name.utf8_str()));
}

// ---- the toolkit's nodes ----

XmlTreeSink::XmlTreeSink(wxXmlNode* parent)
{
    m_open.push_back(parent);
}

XmlTreeSink::XmlTreeSink(wxXmlDocument& doc) : m_doc(&doc) {}

void XmlTreeSink::Start(const char* name)
{
    auto* node = new wxXmlNode(wxXML_ELEMENT_NODE, wxString::FromUTF8(name));
    if (!m_open.empty())
        m_open.back()->AddChild(node);
    else if (m_doc)
        m_doc->SetRoot(node);
    m_open.push_back(node);
}

void XmlTreeSink::Attribute(const char* name, const wxString& value)
{
    if (!m_open.empty())
        m_open.back()->AddAttribute(wxString::FromUTF8(name), value);
}

void XmlTreeSink::Attribute(const char* name, int value)
{
    Attribute(name, wxString::Format("%d", value));
}

void XmlTreeSink::End()
{
    // The parent given at construction stays.
    if (m_open.size() > (m_doc ? 0u : 1u))
        m_open.pop_back();
}

// ---- the bytes ----

namespace {

constexpr size_t kPiece = 64 * 1024;
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// What each ASCII character becomes in an attribute value: itself (empty entry), a
// reference, or "?" for a control character that XML cannot carry.
struct AsciiTable {
    // A null text with length 0 means the character is written as itself.
    const char* text[128] = {};
    unsigned char length[128] = {};
    constexpr AsciiTable()
    {
        // All controls first become "?". The set calls below then replace tab, line feed and
        // carriage return with references.
        for (int c = 0; c < 0x20; ++c) {
            text[c] = "?";
            length[c] = 1;
        }
        set('<', "&lt;");
        set('>', "&gt;");
        set('&', "&amp;");
        set('"', "&quot;");
        set('\t', "&#x9;");
        set('\n', "&#xA;");
        set('\r', "&#xD;");
    }
    constexpr void set(char c, const char* t)
    {
        text[static_cast<unsigned char>(c)] = t;
        unsigned char n = 0;
        while (t[n])
            ++n;
        length[static_cast<unsigned char>(c)] = n;
    }
};
constexpr AsciiTable kAscii;

// Escapes one attribute value into w (room for 6 bytes per character) as the toolkit does,
// encoded as UTF-8; returns the end.
char* escape_value(const wchar_t* s, size_t n, char* w)
{
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<uint32_t>(s[i]);
        if (c < 0x80) {
            const unsigned length = kAscii.length[c];
            if (length == 0) {
                *w++ = static_cast<char>(c);
            } else {
                std::memcpy(w, kAscii.text[c], length);
                w += length;
            }
        } else if (c < 0x800) {
            *w++ = static_cast<char>(0xC0 | (c >> 6));
            *w++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (!xml_char_allowed(c)) {
            *w++ = '?';
        } else if (c < 0x10000) {
            *w++ = static_cast<char>(0xE0 | (c >> 12));
            *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *w++ = static_cast<char>(0xF0 | (c >> 18));
            *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return w;
}

} // namespace

XmlStreamWriter::XmlStreamWriter(Output out) : m_out(std::move(out)), m_buffer(kPiece, '\0')
{
    Put(kDeclaration, sizeof kDeclaration - 1);
}

char* XmlStreamWriter::Room(size_t n)
{
    // After Flush, m_used is 0. A single request larger than 64 KB, such as a long attribute
    // value, grows the buffer to fit.
    if (m_used + n > m_buffer.size()) {
        Flush();
        if (n > m_buffer.size())
            m_buffer.resize(n);
    }
    return m_buffer.data() + m_used;
}

void XmlStreamWriter::Put(const char* text, size_t n)
{
    std::memcpy(Room(n), text, n);
    m_used += n;
}

void XmlStreamWriter::Indent(size_t depth)
{
    char* w = Room(1 + 2 * depth);
    *w = '\n';
    std::memset(w + 1, ' ', 2 * depth);
    m_used += 1 + 2 * depth;
}

bool XmlStreamWriter::Flush()
{
    // After a failure the bytes are dropped: nothing after a gap may reach the file.
    if (m_used > 0 && !m_failed && !m_out(m_buffer.data(), m_used))
        m_failed = true;
    m_used = 0;
    return !m_failed;
}

void XmlStreamWriter::Start(const char* name)
{
    const size_t depth = m_name_at.size();
    // A second root is flagged and ignored. Its Attributes and End then flag as well, because no
    // tag is open.
    if (depth == 0 && m_root_done) {
        m_unbalanced = true;   // a second root
        return;
    }
    // A child first closes its parent's start tag. The root gets no indent: it follows the
    // declaration's line feed.
    if (depth > 0) {
        if (m_tag_open)
            Put(">", 1);
        Indent(depth);
    }
    const size_t length = std::strlen(name);
    Put("<", 1);
    Put(name, length);
    // The offset is taken before the append, so it marks where this name begins.
    m_name_at.push_back(m_names.size());
    m_names.append(name, length);
    m_tag_open = true;
}

void XmlStreamWriter::Attribute(const char* name, const wxString& value)
{
    if (!m_tag_open) {
        m_unbalanced = true;
        return;
    }
    const size_t length = std::strlen(name);
    const auto wide = value.wc_str();
    const wchar_t* s = wide;
    // length() counts wchar_t units, one code point each with 4-byte wide characters. The room is
    // the name plus a space, '=', two quotes, and 6 bytes per character, since "&quot;" is the
    // longest output.
    const size_t n = value.length();
    char* w = Room(length + 4 + 6 * n);
    char* const start = w;
    *w++ = ' ';
    std::memcpy(w, name, length);
    w += length;
    *w++ = '=';
    *w++ = '"';
    w = escape_value(s, n, w);
    *w++ = '"';
    m_used += static_cast<size_t>(w - start);
}

void XmlStreamWriter::Attribute(const char* name, int value)
{
    if (!m_tag_open) {
        m_unbalanced = true;
        return;
    }
    const size_t length = std::strlen(name);
    // 11 characters hold the longest int, "-2147483648".
    char* w = Room(length + 4 + 11);
    char* const start = w;
    *w++ = ' ';
    std::memcpy(w, name, length);
    w += length;
    *w++ = '=';
    *w++ = '"';
    w = std::to_chars(w, w + 11, value).ptr;
    *w++ = '"';
    m_used += static_cast<size_t>(w - start);
}

void XmlStreamWriter::End()
{
    if (m_name_at.empty()) {
        m_unbalanced = true;
        return;
    }
    const size_t at = m_name_at.back();
    m_name_at.pop_back();
    // A tag still open means the element had no children, so it closes as "<name/>".
    if (m_tag_open) {
        Put("/>", 2);
    } else {
        // The closing tag is indented at the parent's depth, which is what remains after the pop.
        Indent(m_name_at.size());
        Put("</", 2);
        Put(m_names.data() + at, m_names.size() - at);
        Put(">", 1);
    }
    m_names.resize(at);
    m_tag_open = false;
    if (m_name_at.empty()) {
        m_root_done = true;
        Put("\n", 1);
    }
}

bool XmlStreamWriter::Finish()
{
    const bool flushed = Flush();
    // A document with no root, or with elements still open, fails even when every piece was
    // written.
    return flushed && m_root_done && m_name_at.empty() && !m_unbalanced;
}
