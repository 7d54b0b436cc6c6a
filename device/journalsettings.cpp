/*
 * Saves and loads the journal side of a Device as an XML document with root "Settings". The save
 * writes, in order, the firmware number, the serial, one Records element per journal log, the
 * waveform-record count, one "Jornal" element per log listing its record-map words, and one Action
 * per action point with its off and on groups. The load walks the root's element children by name
 * and keeps any entry whose Number lies outside its table from indexing it. It narrows every
 * attribute to its field's width, and ignores FW and Serial.
 */
#include "device/journalsettings.h"

#include <algorithm>
#include <wx/xml/xml.h>

#include "device/configxml.h"
#include "device/decimal.h"
#include "device/device.h"
#include "device/regmap.h"
#include "device/xmlvalue.h"

namespace {

wxString num(unsigned long long value) { return wxString::Format("%llu", value); }

// A missing attribute counts as "0"; the number is cut to the field's width by the caller.
long long attr(const wxXmlNode* node, const wxString& name)
{
    return leading_decimal(node->GetAttribute(name, "0"));
}

// Guards each Number taken from the file before it indexes an array: with count 4, "3" passes
// while "4" or "-1" is dropped.
bool in_range(long long value, long long count) { return value >= 0 && value < count; }

// Always writes all four conditions and all four actions, each with its index in Number; `value`
// (0 off, 1 on) is what the load uses to pick the group.
void add_group(wxXmlNode* action, const TriggerGroup& g, int value)
{
    wxXmlNode* group = add_element(action, "On-Off");
    group->AddAttribute("Value", wxString::Format("%d", value));
    group->AddAttribute("Delay", wxString::Format("%d", static_cast<int>(g.delay)));
    for (int k = 0; k < 4; ++k) {
        const ApCondition& c = g.conditions[k];
        wxXmlNode* cond = add_element(group, "Condition");
        cond->AddAttribute("Number", num(k));
        cond->AddAttribute("Function", num(c.function));
        cond->AddAttribute("Operation", num(c.operation));
        cond->AddAttribute("Register", num(c.register_address));
        cond->AddAttribute("Value", num(c.value));
    }
    for (int k = 0; k < 4; ++k) {
        wxXmlNode* a = add_element(group, "Actions");
        a->AddAttribute("Number", num(k));
        a->AddAttribute("Action", num(g.actions[k]));
    }
}

// Only the fields the file names change. A child with Number outside 0..3 is skipped, and a
// repeated Number leaves the later child's values in place.
void load_group(const wxXmlNode* node, TriggerGroup& g)
{
    g.delay = static_cast<uint16_t>(attr(node, "Delay"));
    for (const wxXmlNode* c = node->GetChildren(); c; c = c->GetNext()) {
        if (c->GetType() != wxXML_ELEMENT_NODE)
            continue;
        const long long k = attr(c, "Number");
        if (!in_range(k, 4))
            continue;
        if (c->GetName() == "Condition") {
            ApCondition& cond = g.conditions[k];
            cond.function = static_cast<uint16_t>(attr(c, "Function"));
            cond.operation = static_cast<uint16_t>(attr(c, "Operation"));
            cond.register_address = static_cast<uint16_t>(attr(c, "Register"));
            cond.value = static_cast<uint32_t>(attr(c, "Value"));
        } else if (c->GetName() == "Actions") {
            g.actions[k] = static_cast<uint16_t>(attr(c, "Action"));
        }
    }
}

} // namespace

ConfigFileWrite SaveJournalSettingsXml(const wxString& folder, const Device& device,
                                       const wxString& name, AtomicFileSet* set)
{
    wxXmlDocument doc;
    wxXmlNode* root = new_config_document(doc, "Settings");

    const uint32_t fw = device.m_fw;
    wxXmlNode* node = add_element(root, "FW");
    // Major version from bits 16 and up, minor and patch from the two low bytes: 0x010900 gives
    // "1.9.0". Value keeps the raw number.
    node->AddAttribute("ver", wxString::Format("%u.%u.%u", fw >> 16, (fw >> 8) & 0xFF, fw & 0xFF));
    node->AddAttribute("Value", num(fw));
    add_value(root, "Serial", xml_safe_text(device.m_serial));
    for (int b = 0; b < JOURNAL_LOGS; ++b) {
        node = add_element(root, "Records");
        node->AddAttribute("Number", num(b));
        node->AddAttribute("RecSize", num(device.m_journal[b].record_size));
        node->AddAttribute("NRecords", num(device.m_journal[b].records));
    }
    add_element(root, "WaveSize")->AddAttribute("NRecords", num(device.m_waveRecords));
    // Capped so that a map length larger than the array cannot read past RECORD_MAP_WORDS.
    const int length = std::min(device.m_mapLength, RECORD_MAP_WORDS);
    for (int b = 0; b < JOURNAL_LOGS; ++b) {
        wxXmlNode* log = add_element(root, "Jornal");
        log->AddAttribute("Number", num(b));
        for (int w = 0; w < length; ++w) {
            const uint16_t a = device.m_recordMap[b][w];
            // Words whose register reg_find does not know for this firmware are left out of the
            // file. Because the load clears a map before filling it, they come back as 0.
            if (!reg_find(fw, a))
                continue;
            node = add_element(log, "Registers");
            node->AddAttribute("Number", num(w));
            node->AddAttribute("Register", num(a));
            node->AddAttribute("Desc", reg_column_name(a, fw));
        }
    }
    for (int n = 0; n < ACTION_POINTS; ++n) {
        wxXmlNode* action = add_element(root, "Action");
        action->AddAttribute("Number", num(n));
        add_group(action, device.m_actionPoints[n].off, 0);
        add_group(action, device.m_actionPoints[n].on, 1);
    }
    return save_config_document(doc, folder + name, set);
}

bool LoadJournalSettingsXml(const wxString& folder, Device& device, const wxString& name)
{
    wxXmlDocument doc;
    const wxXmlNode* root = load_config_document(doc, folder + name, "Settings");
    // Returning here leaves the device untouched, since nothing has been applied yet.
    if (!root)
        return false;
    for (const wxXmlNode* child = root->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        const wxString& what = child->GetName();
        if (what == "Records") {
            const long long b = attr(child, "Number");
            if (!in_range(b, JOURNAL_LOGS))
                continue;
            device.m_journal[b].record_size = static_cast<uint16_t>(attr(child, "RecSize"));
            device.m_journal[b].records = static_cast<uint32_t>(attr(child, "NRecords"));
        } else if (what == "WaveSize") {
            device.m_waveRecords = static_cast<uint16_t>(attr(child, "NRecords"));
        } else if (what == "Jornal") {
            const long long b = attr(child, "Number");
            if (!in_range(b, JOURNAL_LOGS))
                continue;
            uint16_t* map = device.m_recordMap[b];
            // Clears the whole map first, so a word the file does not list reads 0 rather than
            // keeping its earlier register.
            std::fill(map, map + RECORD_MAP_WORDS, 0);
            for (const wxXmlNode* r = child->GetChildren(); r; r = r->GetNext()) {
                if (r->GetType() != wxXML_ELEMENT_NODE || r->GetName() != "Registers")
                    continue;
                const long long w = attr(r, "Number");
                // A Number beyond the map is dropped without shortening or failing the load.
                if (in_range(w, RECORD_MAP_WORDS))
                    map[w] = static_cast<uint16_t>(attr(r, "Register"));
            }
        } else if (what == "Action") {
            const long long n = attr(child, "Number");
            if (!in_range(n, ACTION_POINTS))
                continue;
            for (const wxXmlNode* g = child->GetChildren(); g; g = g->GetNext()) {
                if (g->GetType() != wxXML_ELEMENT_NODE || g->GetName() != "On-Off")
                    continue;
                const long long value = attr(g, "Value");
                // Groups whose Value is neither 0 nor 1 are ignored.
                if (value == 0)
                    load_group(g, device.m_actionPoints[n].off);
                else if (value == 1)
                    load_group(g, device.m_actionPoints[n].on);
            }
        }
    }
    // True once the root has been accepted, even if no child matched any known name.
    return true;
}
