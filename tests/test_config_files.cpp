// The two configuration files of an instrument: written byte for byte, read back by their
// load rules. No instrument: the Device is built without a link and filled by hand.
#include "device/device.h"
#include "device/devicesettings.h"
#include "device/journalsettings.h"
#include "tests/file_targets.h"
#include "tests/small_disk.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int serial = 0;
        m_dir = wxString::Format("%s/config-files-%d-%d/", wxFileName::GetTempDir(),
                                 static_cast<int>(getpid()), ++serial);
        ASSERT_TRUE(wxFileName::Mkdir(m_dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        m_device = std::make_unique<Device>(0, nullptr); // no link: nothing is read
    }
    void TearDown() override { wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE); }

    std::string Bytes(const wxString& name) const
    {
        std::ifstream in((m_dir + name).fn_str(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void Write(const wxString& name, const std::string& text) const
    {
        std::ofstream((m_dir + name).fn_str(), std::ios::binary) << text;
    }

    wxString m_dir;
    std::unique_ptr<Device> m_device;
};

const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The eight children of an On-Off group whose conditions and actions are all 0 but the
// ones given as whole lines.
std::string zero_group(const std::string& indent, int value, int delay,
                       const std::map<int, std::string>& lines = {})
{
    std::ostringstream out;
    out << indent << "<On-Off Value=\"" << value << "\" Delay=\"" << delay << "\">\n";
    for (int k = 0; k < 8; ++k) {
        if (lines.count(k)) {
            out << indent << "  " << lines.at(k) << "\n";
        } else if (k < 4) {
            out << indent << "  <Condition Number=\"" << k
                << "\" Function=\"0\" Operation=\"0\" Register=\"0\" Value=\"0\"/>\n";
        } else {
            out << indent << "  <Actions Number=\"" << k - 4 << "\" Action=\"0\"/>\n";
        }
    }
    out << indent << "</On-Off>\n";
    return out.str();
}

} // namespace

// ---------------------------------------------------------------------------
// qmt_settings.xml

TEST_F(ConfigFiles, JournalSettingsAreWrittenByteForByte)
{
    Device& d = *m_device;
    d.m_fw = 0x20103;
    d.m_mapLength = RECORD_MAP_WORDS;
    d.m_serial = "00042";
    d.m_journal[0] = {1024, 54};
    d.m_journal[7] = {3, 6};
    d.m_waveRecords = 10;
    const uint16_t map0[] = {1000, 1001, 1002, 0, 0, 16000};
    std::copy(std::begin(map0), std::end(map0), d.m_recordMap[0]);
    d.m_recordMap[3][0] = 65000; // in no register
    d.m_recordMap[3][245] = 1100;
    d.m_actionPoints[0].off.conditions[1] = {3, 4, 1100, 4000000000u};
    d.m_actionPoints[0].off.delay = 12;
    d.m_actionPoints[0].on.actions[0] = 9;
    d.m_actionPoints[0].on.actions[3] = 15;

    ASSERT_TRUE(SaveJournalSettingsXml(m_dir, d, "qmt_settings.xml"));

    std::string expected = kHead + "<Settings>\n"
                                   "  <FW ver=\"2.1.3\" Value=\"131331\"/>\n"
                                   "  <Serial Value=\"00042\"/>\n"
                                   "  <Records Number=\"0\" RecSize=\"54\" NRecords=\"1024\"/>\n";
    for (int b = 1; b < 7; ++b)
        expected += "  <Records Number=\"" + std::to_string(b) + "\" RecSize=\"0\" NRecords=\"0\"/>\n";
    expected += "  <Records Number=\"7\" RecSize=\"6\" NRecords=\"3\"/>\n"
                "  <WaveSize NRecords=\"10\"/>\n"
                "  <Jornal Number=\"0\">\n"
                "    <Registers Number=\"0\" Register=\"1000\" Desc=\"URMS_L1\"/>\n"
                "    <Registers Number=\"1\" Register=\"1001\" Desc=\"URMS_L1\"/>\n"
                "    <Registers Number=\"2\" Register=\"1002\" Desc=\"URMS_L2\"/>\n"
                "    <Registers Number=\"5\" Register=\"16000\" Desc=\"AC10SFREQ\"/>\n"
                "  </Jornal>\n"
                "  <Jornal Number=\"1\"/>\n"
                "  <Jornal Number=\"2\"/>\n"
                "  <Jornal Number=\"3\">\n"
                "    <Registers Number=\"245\" Register=\"1100\" Desc=\"IRMS_L1\"/>\n"
                "  </Jornal>\n";
    for (int b = 4; b < 8; ++b)
        expected += "  <Jornal Number=\"" + std::to_string(b) + "\"/>\n";
    expected += "  <Action Number=\"0\">\n" +
                zero_group("    ", 0, 12,
                           {{1, "<Condition Number=\"1\" Function=\"4\" Operation=\"3\" "
                                "Register=\"1100\" Value=\"4000000000\"/>"}}) +
                zero_group("    ", 1, 0,
                           {{4, "<Actions Number=\"0\" Action=\"9\"/>"},
                            {7, "<Actions Number=\"3\" Action=\"15\"/>"}}) +
                "  </Action>\n";
    for (int n = 1; n < 8; ++n)
        expected += "  <Action Number=\"" + std::to_string(n) + "\">\n" +
                    zero_group("    ", 0, 0) + zero_group("    ", 1, 0) + "  </Action>\n";
    expected += "</Settings>\n";
    EXPECT_EQ(Bytes("qmt_settings.xml"), expected);
}

TEST_F(ConfigFiles, OlderFirmwareWritesOnlyTheShortMap)
{
    Device& d = *m_device;
    d.m_fw = 0x10C06;
    d.m_mapLength = 54;
    d.m_recordMap[1][53] = 1000;
    d.m_recordMap[1][54] = 1001; // beyond the older map: not written
    ASSERT_TRUE(SaveJournalSettingsXml(m_dir, d, "j.xml"));
    const std::string text = Bytes("j.xml");
    EXPECT_NE(text.find("  <FW ver=\"1.12.6\" Value=\"68614\"/>\n"), std::string::npos);
    EXPECT_NE(text.find("  <Jornal Number=\"1\">\n"
                        "    <Registers Number=\"53\" Register=\"1000\" Desc=\"URMS_L1\"/>\n"
                        "  </Jornal>\n"),
              std::string::npos);
}

TEST_F(ConfigFiles, JournalSettingsLoadRules)
{
    Device& d = *m_device;
    d.m_recordMap[2][7] = 1100; // log 2 gets an empty Jornal: its map is cleared
    d.m_recordMap[4][3] = 1200; // log 4 has no Jornal: its map stays
    d.m_journal[6] = {11, 22};
    d.m_actionPoints[5].on.delay = 3;
    Write("in.xml",
          kHead + "<Settings>\n"
                  "<FW ver=\"9.9.9\" Value=\"1\"/><Serial Value=\"other\"/>\n"
                  "<Records Number=\"1\" RecSize=\"22\" NRecords=\"512\"/>\n"
                  "<Records Number=\"9\" RecSize=\"6\" NRecords=\"7\"/>\n"
                  "<Records Number=\"3\" NRecords=\"70000\"/>\n"
                  "<Records Number=\"3\" RecSize=\"118\" NRecords=\"70001\"/>\n"
                  "<WaveSize NRecords=\"12\"/>\n"
                  "<Jornal Number=\"2\"/>\n"
                  "<Jornal Number=\"0\"><Registers Number=\"245\" Register=\"1100\" Desc=\"x\"/>"
                  "<Registers Number=\"246\" Register=\"1\"/><Registers Register=\"1000\"/></Jornal>\n"
                  "<Action Number=\"5\"><On-Off Value=\"1\" Delay=\"9\">"
                  "<Condition Number=\"2\" Function=\"1\" Operation=\"2\" Register=\"1000\" Value=\"4294967295\"/>"
                  "<Actions Number=\"3\" Action=\"13\"/><Actions Number=\"4\" Action=\"1\"/>"
                  "</On-Off><On-Off Value=\"2\" Delay=\"8\"/></Action>\n"
                  "<Action Number=\"8\"><On-Off Value=\"0\" Delay=\"1\"/></Action>\n"
                  "</Settings>\n");
    ASSERT_TRUE(LoadJournalSettingsXml(m_dir, d, "in.xml"));

    EXPECT_EQ(d.m_journal[1].records, 512u);
    EXPECT_EQ(d.m_journal[1].record_size, 22);
    EXPECT_EQ(d.m_journal[3].records, 70001u); // the later element wins
    EXPECT_EQ(d.m_journal[3].record_size, 118);
    EXPECT_EQ(d.m_journal[6].records, 11u);    // Number 9 changed nothing
    EXPECT_EQ(d.m_waveRecords, 12);
    EXPECT_EQ(d.m_recordMap[2][7], 0);
    EXPECT_EQ(d.m_recordMap[4][3], 1200);
    EXPECT_EQ(d.m_recordMap[0][245], 1100);
    EXPECT_EQ(d.m_recordMap[0][0], 1000); // a missing Number counts as 0
    const TriggerGroup& on = d.m_actionPoints[5].on;
    EXPECT_EQ(on.delay, 9);
    EXPECT_EQ(on.conditions[2].function, 1);
    EXPECT_EQ(on.conditions[2].operation, 2);
    EXPECT_EQ(on.conditions[2].register_address, 1000);
    EXPECT_EQ(on.conditions[2].value, 4294967295u);
    EXPECT_EQ(on.actions[3], 13);
    EXPECT_EQ(d.m_actionPoints[5].off.delay, 0); // group value 2 is ignored
    EXPECT_EQ(d.m_serial, "");                   // FW and Serial are not read
    EXPECT_EQ(d.m_fw, 0u);
}

TEST_F(ConfigFiles, JournalSettingsRoundTripAndRefusals)
{
    Device& d = *m_device;
    d.m_fw = 0x20200;
    d.m_mapLength = RECORD_MAP_WORDS;
    d.m_journal[5] = {4096, 246};
    for (int w = 0; w < RECORD_MAP_WORDS; ++w)
        d.m_recordMap[5][w] = static_cast<uint16_t>(1000 + w % 6);
    d.m_actionPoints[7].off.conditions[3] = {1, 2, 3, 4};
    d.m_actionPoints[7].on.actions[2] = 11;
    ASSERT_TRUE(SaveJournalSettingsXml(m_dir, d, "qmt_settings.xml"));

    Device back(0, nullptr);
    ASSERT_TRUE(LoadJournalSettingsXml(m_dir, back, "qmt_settings.xml"));
    EXPECT_EQ(back.m_journal[5].records, 4096u);
    EXPECT_TRUE(std::equal(std::begin(d.m_recordMap[5]), std::end(d.m_recordMap[5]),
                           back.m_recordMap[5]));
    EXPECT_EQ(back.m_actionPoints[7].off.conditions[3].value, 4u);
    EXPECT_EQ(back.m_actionPoints[7].on.actions[2], 11);

    // Refused files leave the device as it was.
    Write("root.xml", kHead + "<DeviceSettings><WaveSize NRecords=\"5\"/></DeviceSettings>\n");
    Write("broken.xml", kHead + "<Settings><WaveSize NRecords=\"5\">\n");
    wxLogNull quiet; // the XML reader's own complaints
    EXPECT_FALSE(LoadJournalSettingsXml(m_dir, back, "root.xml"));
    EXPECT_FALSE(LoadJournalSettingsXml(m_dir, back, "broken.xml"));
    EXPECT_FALSE(LoadJournalSettingsXml(m_dir, back, "missing.xml"));
    EXPECT_EQ(back.m_waveRecords, 0);
    // A folder that cannot be written is reported.
    EXPECT_FALSE(SaveJournalSettingsXml(m_dir + "no/such/", d, "qmt_settings.xml"));
}

// ---------------------------------------------------------------------------
// qmt_device_settings.xml

namespace {

void put_host(Device& d, const std::string& bytes)
{
    std::fill(std::begin(d.m_LOOKUP_NAME_P1), std::end(d.m_LOOKUP_NAME_P1), 0);
    std::fill(std::begin(d.m_LOOKUP_NAME_P2), std::end(d.m_LOOKUP_NAME_P2), 0);
    for (size_t i = 0; i < bytes.size() && i < 256; ++i) {
        uint16_t& w = i < 128 ? d.m_LOOKUP_NAME_P1[i / 2] : d.m_LOOKUP_NAME_P2[(i - 128) / 2];
        const uint16_t c = static_cast<uint8_t>(bytes[i]);
        w |= i % 2 == 0 ? c : static_cast<uint16_t>(c << 8);
    }
}

std::string host_bytes(const Device& d)
{
    std::string out;
    for (size_t i = 0; i < 256; ++i) {
        const uint16_t w = i < 128 ? d.m_LOOKUP_NAME_P1[i / 2] : d.m_LOOKUP_NAME_P2[(i - 128) / 2];
        const char c = static_cast<char>(i % 2 == 0 ? w & 0xFF : w >> 8);
        if (c == 0)
            break;
        out += c;
    }
    return out;
}

} // namespace

TEST_F(ConfigFiles, DeviceSettingsAreWrittenByteForByte)
{
    Device& d = *m_device;
    d.m_serial = "00042";
    d.m_IFACE = 1;
    d.m_RTUBAUD = 7;
    d.m_RTUADDR = 12;
    d.m_RTUPARITY = 0;
    const uint16_t ip[] = {192, 168, 0, 5}, mask[] = {255, 255, 255, 0}, gw[] = {10, 0, 0, 1},
                   dns[] = {8, 8, 8, 8}, udp1[] = {192, 168, 11, 19};
    std::copy(ip, ip + 4, d.m_IPADDR);
    std::copy(mask, mask + 4, d.m_NETMASK);
    std::copy(gw, gw + 4, d.m_GWADDR);
    std::copy(dns, dns + 4, d.m_DNSADDR);
    std::copy(udp1, udp1 + 4, d.m_UDP1_ADDR);
    put_host(d, "\xD9\xE8\xF2-1"); // "Щит-1" in Windows-1251
    d.m_SETUP_URANGE = 1;
    d.m_SETUP_IRANGE = 2;
    d.m_SETUP_KTU = 100;
    d.m_SETUP_KTI = 50;
    d.m_SETUP_CONNTYPE = 1;
    d.m_SETUP_DEFAULTMENU = 3;
    d.m_SETUP_DEFAULTMENUITEM = 9;
    d.m_SETUP_ISCALE = 1;
    d.m_SETUP_USCALE = 2;
    d.m_SETUP_PSCALE = 3;
    d.m_SETUP_ESCALE = 4;
    d.m_SETUP_ACFREQNOM = 5000000;
    d.m_SETUP_UDIN = 57;
    d.m_SETUP_UHIGHSETPOINT = 11000;
    d.m_SETUP_ULOWSETPOINT = 9000;
    d.m_UDP1_TOUT = 5;
    d.m_UDP1_MAP[0] = 3;
    d.m_UDP1_MAP[1] = 4;
    d.m_UDP2_MAP[0] = 1;
    d.m_UDP2_MAP[1] = 2;
    d.m_UDP1_PORT = 55000;
    d.m_UDP2_PORT = 65535;
    d.m_SD_MODE = 1;
    d.m_QMTA_NTP_TIME_ZONE = -180;
    d.m_QMTA_NTP_LEEP_SECONDS = 37;
    d.m_GPS_MODE = 1;
    ASSERT_TRUE(SaveDeviceSettingsXml(m_dir, d, "qmt_device_settings.xml"));

    const std::string expected = kHead +
        "<DeviceSettings>\n"
        "  <Serial Value=\"00042\"/>\n"
        "  <iface Value=\"1\"/>\n"
        "  <rtubaud Value=\"7\"/>\n"
        "  <rtuaddr Value=\"12\"/>\n"
        "  <rtuparity Value=\"0\"/>\n"
        "  <ipaddr Value=\"192.168.0.5\"/>\n"
        "  <ipmask Value=\"255.255.255.0\"/>\n"
        "  <ipgw Value=\"10.0.0.1\"/>\n"
        "  <ipdns Value=\"8.8.8.8\"/>\n"
        "  <lookup_name Value=\"Щит-1\"/>\n"
        "  <uband Value=\"1\"/>\n"
        "  <iband Value=\"2\"/>\n"
        "  <ktu Value=\"100\"/>\n"
        "  <kti Value=\"50\"/>\n"
        "  <connection Value=\"1\"/>\n"
        "  <default_menu Value=\"3\"/>\n"
        "  <default_menu_item Value=\"9\"/>\n"
        "  <imenuscale Value=\"1\"/>\n"
        "  <umenuscale Value=\"2\"/>\n"
        "  <pmenuscale Value=\"3\"/>\n"
        "  <emenuscale Value=\"4\"/>\n"
        "  <fdin Value=\"5000000\"/>\n"
        "  <udin Value=\"57\"/>\n"
        "  <swellset Value=\"11000\"/>\n"
        "  <dipset Value=\"9000\"/>\n"
        "  <udp1_tout Value=\"5\"/>\n"
        "  <udp2_tout Value=\"0\"/>\n"
        "  <udp1_map Value0=\"3\" Value1=\"4\"/>\n"
        "  <udp2_map Value0=\"1\" Value1=\"2\"/>\n"
        "  <udp1_addr Value=\"192.168.11.19\"/>\n"
        "  <udp2_addr Value=\"0.0.0.0\"/>\n"
        "  <udp1_port Value=\"55000\"/>\n"
        "  <udp2_port Value=\"65535\"/>\n"
        "  <sd_mode Value=\"1\"/>\n"
        "  <tz Value=\"-180\"/>\n"
        "  <leep_sec Value=\"37\"/>\n"
        "  <gps Value=\"1\"/>\n"
        "</DeviceSettings>\n";
    EXPECT_EQ(Bytes("qmt_device_settings.xml"), expected);
}

TEST_F(ConfigFiles, DeviceSettingsLoadRules)
{
    Device& d = *m_device;
    d.m_QMTA_NTP_TIME_ZONE = 60;
    d.m_QMTA_NTP_LEEP_SECONDS = 30;
    d.m_RTUBAUD = 5;
    Write("in.xml",
          kHead + "<DeviceSettings>\n"
                  "<Serial Value=\"x\"/>\n"
                  "<udp1_map/>\n"
                  "<udp2_map Value0=\"7\"/>\n"
                  "<leep_sec/>\n"
                  "<emenuscale Value=\"4\"/><pmenuscale Value=\"3\"/>\n"
                  "<ipaddr Value=\"10.1.2.3\"/><ipmask/>\n"
                  "<fdin Value=\"4294967295\"/><udin Value=\"0\"/>\n"
                  "<sd_mode Value=\"1\"/><rtuaddr Value=\"65535\"/>\n"
                  "<iface Value=\"3\"/><iface Value=\"2\"/>\n"
                  "<lookup_name Value=\"Щит-1\"/>\n"
                  "<unknown Value=\"1\"/>\n"
                  "</DeviceSettings>\n");
    ASSERT_TRUE(LoadDeviceSettingsXml(m_dir, d, "in.xml"));
    EXPECT_EQ(d.m_UDP1_MAP[0], 1);
    EXPECT_EQ(d.m_UDP1_MAP[1], 2);
    EXPECT_EQ(d.m_UDP2_MAP[0], 7);
    EXPECT_EQ(d.m_UDP2_MAP[1], 2);
    EXPECT_EQ(d.m_QMTA_NTP_TIME_ZONE, 60); // no tz element: kept
    EXPECT_EQ(d.m_QMTA_NTP_LEEP_SECONDS, 35);
    EXPECT_EQ(d.m_SETUP_ESCALE, 4);
    EXPECT_EQ(d.m_SETUP_PSCALE, 3);
    EXPECT_EQ(std::vector<uint16_t>(d.m_IPADDR, d.m_IPADDR + 4), (std::vector<uint16_t>{10, 1, 2, 3}));
    EXPECT_EQ(std::vector<uint16_t>(d.m_NETMASK, d.m_NETMASK + 4),
              (std::vector<uint16_t>{255, 255, 255, 0}));
    EXPECT_EQ(d.m_SETUP_ACFREQNOM, 4294967295u);
    EXPECT_EQ(d.m_SETUP_UDIN, 0u);
    EXPECT_EQ(d.m_SD_MODE, 1);
    EXPECT_EQ(d.m_RTUADDR, 65535);
    EXPECT_EQ(d.m_RTUBAUD, 5);
    EXPECT_EQ(d.m_IFACE, 2);
    EXPECT_EQ(host_bytes(d), "\xD9\xE8\xF2-1");
    EXPECT_EQ(d.m_serial, "");

    Write("tz.xml", kHead + "<DeviceSettings><tz/><lookup_name/></DeviceSettings>\n");
    ASSERT_TRUE(LoadDeviceSettingsXml(m_dir, d, "tz.xml"));
    EXPECT_EQ(d.m_QMTA_NTP_TIME_ZONE, 240);
    EXPECT_EQ(host_bytes(d), "qmt880");
}

// A value that its register cannot hold would be stored wrapped (tz="99999" as a zone of
// -517:53) and written so: the whole file is refused, naming the element and the value,
// and the image stays as it was. The extremes each register holds are taken.
TEST_F(ConfigFiles, AValueItsRegisterCannotHoldRefusesTheFile)
{
    struct Case {
        const char* element;
        const char* bad;  // refused
        const char* edge; // the extreme that fits
    } const cases[] = {
        {"<tz Value=\"%s\"/>", "99999", "-32768"},
        {"<tz Value=\"%s\"/>", "-32769", "32767"},
        {"<dipset Value=\"%s\"/>", "70000", "65535"},
        {"<rtuaddr Value=\"%s\"/>", "-1", "0"},
        {"<fdin Value=\"%s\"/>", "5000000000", "4294967295"},
        {"<udin Value=\"%s\"/>", "-5", "0"},
        {"<ipaddr Value=\"%s\"/>", "192.168.70000.1", "65535.0.0.1"},
        {"<udp1_map Value0=\"1\" Value1=\"%s\"/>", "65536", "65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        Device& d = *m_device;
        d.m_QMTA_NTP_TIME_ZONE = 180;
        d.m_SETUP_ULOWSETPOINT = 9000;
        d.m_SD_MODE = 0;
        const std::string element = c.element;
        const auto file = [&element](const char* value) {
            const size_t at = element.find("%s");
            return kHead + "<DeviceSettings>\n<sd_mode Value=\"1\"/>\n" + element.substr(0, at) +
                   value + element.substr(at + 2) + "\n</DeviceSettings>\n";
        };
        Write("bad.xml", file(c.bad));
        testsupport::LogCapture log;
        wxString refusal;
        EXPECT_FALSE(LoadDeviceSettingsXml(m_dir, d, "bad.xml", &refusal));
        EXPECT_EQ(d.m_SD_MODE, 0) << "nothing of a refused file is taken";
        EXPECT_EQ(d.m_QMTA_NTP_TIME_ZONE, 180);
        EXPECT_EQ(d.m_SETUP_ULOWSETPOINT, 9000);
        // The refusal is the caller's to place; the toolkit's log (a box of its own in
        // the workstation) is not told.
        EXPECT_TRUE(log.entries().empty()) << log.entries()[0].second;
        EXPECT_TRUE(refusal.StartsWith(m_dir + "bad.xml: ")) << refusal;
        EXPECT_TRUE(refusal.Contains(wxString::Format("\"%s\"", c.bad))) << refusal;
        EXPECT_TRUE(refusal.Contains(wxString(element).BeforeFirst(' ').Mid(1))) << refusal;

        Write("edge.xml", file(c.edge));
        refusal.clear();
        EXPECT_TRUE(LoadDeviceSettingsXml(m_dir, d, "edge.xml", &refusal));
        EXPECT_EQ(refusal, "");
        EXPECT_EQ(d.m_SD_MODE, 1);
    }
}

TEST_F(ConfigFiles, DeviceSettingsRoundTripAndHostNameLimits)
{
    struct Case {
        const char* name;
        std::string bytes;  // the host name as the instrument holds it
        std::string loaded; // what a save and a load leave
    };
    const Case cases[] = {
        {"Cyrillic", "\xCF\xF1-7 \xB8\xE6", "\xCF\xF1-7 \xB8\xE6"},
        {"200 characters are cut to 127", std::string(200, 'h'), std::string(127, 'h')},
        {"a byte Windows-1251 lacks", "a\x98z", "a?z"},
        {"control bytes an XML file cannot carry", "a\x01\x1Fz", "a??z"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device& d = *m_device;
        put_host(d, c.bytes);
        d.m_QMTA_NTP_TIME_ZONE = -180;
        d.m_UDP2_ADDR[3] = 254;
        ASSERT_TRUE(SaveDeviceSettingsXml(m_dir, d, "qmt_device_settings.xml"));
        Device back(0, nullptr);
        back.m_LOOKUP_NAME_P2[10] = 0x4141; // cleared by the load
        ASSERT_TRUE(LoadDeviceSettingsXml(m_dir, back, "qmt_device_settings.xml"));
        EXPECT_EQ(host_bytes(back), c.loaded);
        EXPECT_EQ(back.m_LOOKUP_NAME_P2[10], 0);
        EXPECT_EQ(back.m_LOOKUP_NAME_P1[63] >> 8, 0); // always ends inside the first register
        EXPECT_EQ(back.m_QMTA_NTP_TIME_ZONE, -180);
        EXPECT_EQ(back.m_UDP2_ADDR[3], 254);
    }

    // A serial number with a byte an XML file cannot carry still leaves both files readable.
    {
        Device& d = *m_device;
        d.m_serial = wxString("00") + wxUniChar(1) + "42";
        ASSERT_TRUE(SaveDeviceSettingsXml(m_dir, d, "serial.xml"));
        ASSERT_TRUE(SaveJournalSettingsXml(m_dir, d, "serial_journal.xml"));
        EXPECT_NE(Bytes("serial.xml").find("<Serial Value=\"00?42\"/>"), std::string::npos);
        EXPECT_NE(Bytes("serial_journal.xml").find("<Serial Value=\"00?42\"/>"), std::string::npos);
        Device back(0, nullptr);
        EXPECT_TRUE(LoadDeviceSettingsXml(m_dir, back, "serial.xml"));
        EXPECT_TRUE(LoadJournalSettingsXml(m_dir, back, "serial_journal.xml"));
    }

    Device& d = *m_device;
    d.m_IFACE = 9;
    Write("root.xml", kHead + "<Settings><iface Value=\"1\"/></Settings>\n");
    wxLogNull quiet;
    EXPECT_FALSE(LoadDeviceSettingsXml(m_dir, d, "root.xml"));
    EXPECT_FALSE(LoadDeviceSettingsXml(m_dir, d, "missing.xml"));
    EXPECT_EQ(d.m_IFACE, 9);
    EXPECT_FALSE(SaveDeviceSettingsXml(m_dir + "no/such/", d, "qmt_device_settings.xml"));
}

// ---------------------------------------------------------------------------
// Both files, whoever saves them (a journal read, the setup dialog's commands)

// Only a plain file (or the file a link leads to) is replaced, and only by a whole one: a
// device node, a folder or a database is refused and a full disk keeps the file that was
// there, each with the path and the reason for the log pane.
TEST_F(ConfigFiles, BothFilesReplaceOnlyAPlainFileAndOnlyWhole)
{
    using testsupport::what_is_at;
    const struct {
        const char* name;
        ConfigFileWrite (*save)(const wxString&, const Device&, const wxString&, AtomicFileSet*);
        const char* root;
    } files[] = {
        {"qmt_settings.xml", SaveJournalSettingsXml, "<Settings>"},
        {"qmt_device_settings.xml", SaveDeviceSettingsXml, "<DeviceSettings>"},
    };
    int folder_number = 0;
    for (const auto& f : files) {
        for (const testsupport::TargetCase& c : testsupport::kTargetCases) {
            SCOPED_TRACE(std::string(f.name) + ", " + c.name);
            const wxString folder = wxString::Format("%s%d/", m_dir, ++folder_number);
            ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT));
            const wxString name = wxString(f.name) + c.suffix;
            const wxString path = testsupport::make_target(c.target, folder, name);
            const std::string before = what_is_at(path);
            std::vector<wxString> files_before = testsupport::files_in(folder);
            const ConfigFileWrite written = f.save(folder, *m_device, name, nullptr);
            if (!c.refused) {
                EXPECT_TRUE(written) << written.reason;
                const wxString file = c.target == testsupport::Target::Link ? folder + "linked-file" : path;
                EXPECT_NE(testsupport::bytes_at(file).find(f.root), std::string::npos);
                if (c.target == testsupport::Target::Link) {
                    EXPECT_EQ(what_is_at(path), before) << "the link stays a link";
                }
            } else {
                EXPECT_FALSE(written);
                EXPECT_NE(written.reason.Find(c.refused), wxNOT_FOUND) << written.reason;
                EXPECT_TRUE(written.NotMade()) << "refused before anything is made";
                EXPECT_EQ(what_is_at(path), before) << "left as it was";
            }
            std::vector<wxString> files_after = testsupport::files_in(folder);
            std::sort(files_before.begin(), files_before.end());
            std::sort(files_after.begin(), files_after.end());
            EXPECT_EQ(files_after, files_before) << "nothing left beside it";
        }

        SCOPED_TRACE(std::string(f.name) + ", a full disk");
        testsupport::SmallDisk disk(64);
        ASSERT_TRUE(disk.mounted());
        testsupport::put_bytes(disk.path() + f.name, "an earlier file");
        ASSERT_TRUE(disk.Fill());
        const ConfigFileWrite written = f.save(disk.path(), *m_device, f.name, nullptr);
        EXPECT_FALSE(written);
        EXPECT_FALSE(written.NotMade()) << "made, then not written";
        EXPECT_NE(written.reason.Find(disk.path() + f.name), wxNOT_FOUND) << written.reason;
        EXPECT_NE(written.reason.Find(wxString(std::strerror(ENOSPC))), wxNOT_FOUND) << written.reason;
        EXPECT_EQ(testsupport::bytes_at(disk.path() + f.name), "an earlier file");
        disk.Free();
        EXPECT_EQ(testsupport::files_in(disk.path()), std::vector<wxString>{f.name});
    }
}
