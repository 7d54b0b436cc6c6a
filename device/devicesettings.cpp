/*
 * Reads and writes a Device's settings as an XML file whose root is "DeviceSettings": one element
 * per register group, each mapped by the Field table to one Device member. SaveDeviceSettingsXml
 * writes the serial number first, then the table's fields in table order. LoadDeviceSettingsXml
 * makes two passes over the root's children: the first refuses the whole file if any value
 * overflows its register, and only then does the second copy the values in. The host-name helpers
 * pack and unpack Windows-1251 bytes, two to a 16-bit word, low byte first.
 */
#include "device/devicesettings.h"

#include <algorithm>
#include <limits>
#include <wx/tokenzr.h>
#include <wx/strconv.h>
#include <wx/xml/xml.h>

#include "device/configxml.h"
#include "device/decimal.h"
#include "device/device.h"
#include "device/texts.h"
#include "device/xmlvalue.h"

namespace {

// The host name lies in .LOOKUP_NAME_P1 and .LOOKUP_NAME_P2: 256 bytes in all.
constexpr size_t kHostBytes = 256;
// A loaded name always ends with a zero byte inside the first register.
constexpr size_t kHostLoadBytes = 127;
// Taken by the host element when it lacks its value, just as the other fields fall back to their
// own fallback text.
const char* const kDefaultHost = "qmt880";

// One element of the file: its key, the field it carries and the value that loading
// takes when the element lacks its attribute. Exactly one field pointer is set.
struct Field {
    const char* key;
    uint16_t Device::*word = nullptr;      // "%u"
    int16_t Device::*signed_word = nullptr; // "%i"
    uint32_t Device::*dword = nullptr;     // "%u"
    uint16_t (Device::*quad)[4] = nullptr; // dotted quad
    uint16_t (Device::*pair)[2] = nullptr; // Value0, Value1
    bool host = false;                     // the host name
    // Text used when the attribute is missing; a pair uses it for Value0 only and fallback1 for
    // Value1.
    const char* fallback = "0";
    const char* fallback1 = nullptr;       // Value1 of a pair
};

Field word(const char* key, uint16_t Device::*f, const char* fallback)
{
    // Aggregate initialisation sets only key; every other member keeps its default, so each
    // factory sets exactly one field pointer.
    Field x{key};
    x.word = f;
    x.fallback = fallback;
    return x;
}

Field signed_word(const char* key, int16_t Device::*f, const char* fallback)
{
    Field x{key};
    x.signed_word = f;
    x.fallback = fallback;
    return x;
}

Field dword(const char* key, uint32_t Device::*f, const char* fallback)
{
    Field x{key};
    x.dword = f;
    x.fallback = fallback;
    return x;
}

Field quad(const char* key, uint16_t (Device::*f)[4], const char* fallback)
{
    Field x{key};
    x.quad = f;
    x.fallback = fallback;
    return x;
}

Field pair(const char* key, uint16_t (Device::*f)[2], const char* v0, const char* v1)
{
    Field x{key};
    x.pair = f;
    x.fallback = v0;
    x.fallback1 = v1;
    return x;
}

Field host(const char* key)
{
    Field x{key};
    x.host = true;
    x.fallback = kDefaultHost;
    return x;
}

// In the order written.
const Field* fields(size_t& count)
{
    // Order matters twice: saving writes elements in this order, and loading finds an element's
    // entry by the first key that matches its name. A function-local static, so the table is built
    // once on first call.
    static const Field table[] = {
        word("iface", &Device::m_IFACE, "0"),
        word("rtubaud", &Device::m_RTUBAUD, "11"),
        word("rtuaddr", &Device::m_RTUADDR, "10"),
        word("rtuparity", &Device::m_RTUPARITY, "2"),
        quad("ipaddr", &Device::m_IPADDR, "192.168.11.247"),
        quad("ipmask", &Device::m_NETMASK, "255.255.255.0"),
        quad("ipgw", &Device::m_GWADDR, "192.168.12.1"),
        quad("ipdns", &Device::m_DNSADDR, "192.168.12.1"),
        host("lookup_name"),
        word("uband", &Device::m_SETUP_URANGE, "0"),
        word("iband", &Device::m_SETUP_IRANGE, "0"),
        word("ktu", &Device::m_SETUP_KTU, "10"),
        word("kti", &Device::m_SETUP_KTI, "0"),
        word("connection", &Device::m_SETUP_CONNTYPE, "0"),
        word("default_menu", &Device::m_SETUP_DEFAULTMENU, "0"),
        word("default_menu_item", &Device::m_SETUP_DEFAULTMENUITEM, "9"),
        word("imenuscale", &Device::m_SETUP_ISCALE, "0"),
        word("umenuscale", &Device::m_SETUP_USCALE, "0"),
        word("pmenuscale", &Device::m_SETUP_PSCALE, "0"),
        word("emenuscale", &Device::m_SETUP_ESCALE, "0"),
        dword("fdin", &Device::m_SETUP_ACFREQNOM, "5000000"),
        dword("udin", &Device::m_SETUP_UDIN, "220"),
        word("swellset", &Device::m_SETUP_UHIGHSETPOINT, "11000"),
        word("dipset", &Device::m_SETUP_ULOWSETPOINT, "9000"),
        word("udp1_tout", &Device::m_UDP1_TOUT, "1"),
        word("udp2_tout", &Device::m_UDP2_TOUT, "0"),
        pair("udp1_map", &Device::m_UDP1_MAP, "1", "2"),
        pair("udp2_map", &Device::m_UDP2_MAP, "1", "2"),
        quad("udp1_addr", &Device::m_UDP1_ADDR, "192.168.11.19"),
        quad("udp2_addr", &Device::m_UDP2_ADDR, "192.168.12.19"),
        word("udp1_port", &Device::m_UDP1_PORT, "55000"),
        word("udp2_port", &Device::m_UDP2_PORT, "55000"),
        word("sd_mode", &Device::m_SD_MODE, "0"),
        signed_word("tz", &Device::m_QMTA_NTP_TIME_ZONE, "240"),
        signed_word("leep_sec", &Device::m_QMTA_NTP_LEEP_SECONDS, "35"),
        word("gps", &Device::m_GPS_MODE, "0"),
    };
    count = std::size(table);
    return table;
}

wxCSConv& cp1251()
{
    // Built on first use and shared by every host-name conversion in both directions.
    static wxCSConv conv("windows-1251");
    return conv;
}

wxString dotted(const uint16_t q[4])
{
    return wxString::Format("%u.%u.%u.%u", q[0], q[1], q[2], q[3]);
}

// Only the leading digits count, so "11abc" gives 11. Callers narrow the result to 16 bits after
// misfit has already rejected values that do not fit.
uint32_t number(const wxString& text)
{
    return static_cast<uint32_t>(leading_decimal(text));
}

// The check is done in long long, so both bounds compare exactly: holds<uint16_t>("70000") is
// false (above 65535), and so is holds<int16_t>("-40000").
template <class T>
bool holds(const wxString& text)
{
    const long long v = leading_decimal(text);
    return v >= static_cast<long long>(std::numeric_limits<T>::min()) &&
           v <= static_cast<long long>(std::numeric_limits<T>::max());
}

// A value of the file that its register cannot hold (tz="99999" would become a zone of
// -517:53): the attribute's text, for the message; empty when every value fits.
wxString misfit(const Field& f, const wxXmlNode* node)
{
    if (f.word && !holds<uint16_t>(value_of(node, f.fallback)))
        return value_of(node, f.fallback);
    if (f.signed_word && !holds<int16_t>(value_of(node, f.fallback)))
        return value_of(node, f.fallback);
    if (f.dword && !holds<uint32_t>(value_of(node, f.fallback)))
        return value_of(node, f.fallback);
    // At most four dot-separated parts are checked, and extra parts are ignored. A part that is
    // not a number is not refused here; only a parsed part outside 0 to 65535 refuses the file.
    if (f.quad) {
        const wxString text = value_of(node, f.fallback);
        wxStringTokenizer parts(text, ".");
        for (int i = 0; i < 4 && parts.HasMoreTokens(); ++i) {
            long v = 0;
            if (parts.GetNextToken().ToLong(&v, 10) && (v < 0 || v > 0xFFFF))
                return text;
        }
    }
    // Both attributes are checked against "0" when absent, which always fits.
    if (f.pair)
        for (const char* key : {"Value0", "Value1"}) {
            const wxString text = node->GetAttribute(key, "0");
            if (!holds<uint16_t>(text))
                return text;
        }
    // A host name never misfits: set_device_host_name truncates it instead.
    return wxString();
}

} // namespace

// Decoded byte by byte, so that a byte the code page leaves undefined costs only its own
// character.
wxString device_host_name(const Device& d, size_t bytes)
{
    wxString name;
    // bytes is capped at 256, so at most both registers are read, and the loop also stops at the
    // first zero byte.
    for (size_t n = 0; n < std::min(bytes, kHostBytes); ++n) {
        // Bytes 0 to 127 come from P1 and bytes 128 to 255 from P2. Byte n is in word n/2 of its
        // register, e.g. byte 5 is the high byte of word 2 of P1.
        const uint16_t w = n < 128 ? d.m_LOOKUP_NAME_P1[n / 2] : d.m_LOOKUP_NAME_P2[(n - 128) / 2];
        const char c = static_cast<char>(n % 2 == 0 ? w & 0xFF : w >> 8);
        if (c == 0)
            break;
        const wxString one(&c, cp1251(), 1);
        // A byte that decodes to anything but one character, such as one the code page leaves
        // undefined, becomes "?", and decoding goes on with the next byte.
        name += one.length() == 1 ? one : wxString("?");
    }
    return name;
}

void set_device_host_name(Device& d, const wxString& name)
{
    // Both registers are cleared first, so a shorter new name leaves no tail of the old one, and
    // P2 always ends up all zero.
    std::fill(std::begin(d.m_LOOKUP_NAME_P1), std::end(d.m_LOOKUP_NAME_P1), 0);
    std::fill(std::begin(d.m_LOOKUP_NAME_P2), std::end(d.m_LOOKUP_NAME_P2), 0);
    size_t n = 0;
    // The cap of 127 bytes keeps byte 127, the high byte of P1's last word, at zero, which ends
    // the name for device_host_name.
    for (wxString::const_iterator it = name.begin(); it != name.end() && n < kHostLoadBytes; ++it) {
        const wxCharBuffer one = wxString(*it).mb_str(cp1251());
        // A character whose Windows-1251 form is not a single byte, including one the conversion
        // cannot encode, is stored as '?', so the name keeps its length.
        const char c = one.length() == 1 ? one.data()[0] : '?';
        // OR-ing into the cleared word puts even bytes in the low half and odd bytes in the high
        // half, matching device_host_name.
        d.m_LOOKUP_NAME_P1[n / 2] |= static_cast<uint16_t>(
            n % 2 == 0 ? static_cast<uint8_t>(c) : static_cast<uint8_t>(c) << 8);
        ++n;
    }
}

ConfigFileWrite SaveDeviceSettingsXml(const wxString& folder, const Device& device,
                                      const wxString& name, AtomicFileSet* set)
{
    wxXmlDocument doc;
    wxXmlNode* root = new_config_document(doc, "DeviceSettings");
    // Serial is not in the field table, so loading never reads it back into the device.
    add_value(root, "Serial", xml_safe_text(device.m_serial));

    size_t count = 0;
    const Field* table = fields(count);
    for (size_t i = 0; i < count; ++i) {
        const Field& f = table[i];
        if (f.word)
            add_value(root, f.key, wxString::Format("%u", unsigned(device.*f.word)));
        else if (f.signed_word)
            add_value(root, f.key, wxString::Format("%i", int(device.*f.signed_word)));
        else if (f.dword)
            add_value(root, f.key, wxString::Format("%u", device.*f.dword));
        else if (f.quad)
            add_value(root, f.key, dotted(device.*f.quad));
        else if (f.host)
            add_value(root, f.key, xml_safe_text(device_host_name(device)));
        else if (f.pair) {
            // A pair is one element carrying two attributes rather than a single value.
            wxXmlNode* node = add_element(root, f.key);
            node->AddAttribute("Value0", wxString::Format("%u", unsigned((device.*f.pair)[0])));
            node->AddAttribute("Value1", wxString::Format("%u", unsigned((device.*f.pair)[1])));
        }
    }
    return save_config_document(doc, folder + name, set);
}

bool LoadDeviceSettingsXml(const wxString& folder, Device& device, const wxString& name,
                           wxString* refusal)
{
    wxXmlDocument doc;
    // A null root covers both an unreadable file and a wrong root name; the device has not been
    // touched yet.
    const wxXmlNode* root = load_config_document(doc, folder + name, "DeviceSettings");
    if (!root)
        return false;
    size_t count = 0;
    const Field* table = fields(count);
    // Only element nodes whose name is a table key count. Text nodes, Serial and unknown elements
    // are skipped in both passes.
    auto field_of = [&](const wxXmlNode* node) -> const Field* {
        if (node->GetType() != wxXML_ELEMENT_NODE)
            return nullptr;
        const Field* f = std::find_if(table, table + count,
                                      [&](const Field& x) { return node->GetName() == x.key; });
        return f == table + count ? nullptr : f;
    };
    // Every value is checked before any is taken: a refused file leaves the image whole.
    for (const wxXmlNode* child = root->GetChildren(); child; child = child->GetNext()) {
        const Field* f = field_of(child);
        if (!f)
            continue;
        // Duplicate elements are each checked here, so any one that overflows refuses the file.
        const wxString bad = misfit(*f, child);
        if (!bad.empty()) {
            if (refusal)
                *refusal = wxString::Format(L"%s: %s=\"%s\" не помещается в регистр прибора", folder + name,
                                            f->key, bad);
            return false;
        }
    }
    // Only elements present in the file change the device; a field whose element is absent keeps
    // its current value. A repeated element is applied each time, so the last one wins.
    for (const wxXmlNode* child = root->GetChildren(); child; child = child->GetNext()) {
        const Field* f = field_of(child);
        if (!f)
            continue;
        const wxString text = value_of(child, f->fallback);
        // Narrowing keeps the low 16 bits, so a value that leading_decimal reads as -240 comes
        // back as -240 in a signed word.
        if (f->word)
            device.*f->word = static_cast<uint16_t>(number(text));
        else if (f->signed_word)
            device.*f->signed_word = static_cast<int16_t>(number(text));
        else if (f->dword)
            device.*f->dword = number(text);
        else if (f->quad)
            StrToIP(text, device.*f->quad);
        else if (f->host)
            set_device_host_name(device, text);
        else if (f->pair) {
            (device.*f->pair)[0] = static_cast<uint16_t>(number(child->GetAttribute("Value0", f->fallback)));
            (device.*f->pair)[1] = static_cast<uint16_t>(number(child->GetAttribute("Value1", f->fallback1)));
        }
    }
    return true;
}
