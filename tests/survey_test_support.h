// Shared pieces of the survey tests under Xvfb: an instrument over Modbus TCP in a slot of
// its own (its link opened afresh for each borrow), buttons pressed, message boxes
// answered from a list.
#pragma once

#include "database/borrow.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "device/link.h"
#include "setup/ReportSetupWrapper.h"
#include "sim/journal.h"
#include "sim/survey.h"
#include "tests/gui_test_support.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>
#include <wx/button.h>

namespace surveytest {

using testsupport::press;

// Runs `code` with its message boxes answered by `ids` in order; every box shown is kept
// in `seen`, one left unanswered fails the test.
inline void answering(const std::vector<int>& ids, std::vector<wxString>& seen,
                      const std::function<void()>& code)
{
    std::vector<std::unique_ptr<testsupport::AnswerBox>> boxes;
    testsupport::CancelUnexpected hook(__FILE__, __LINE__, "answering");
    for (int id : ids) {
        boxes.push_back(std::make_unique<testsupport::AnswerBox>(id, &seen));
        hook.AddExpectation(*boxes.back());
    }
    code();
    hook.CheckUnmetExpectations();
}

// The error messages of a capture, in order.
inline std::vector<wxString> errors(const testsupport::LogCapture& log)
{
    std::vector<wxString> out;
    for (const auto& e : log.entries())
        if (e.first == wxLOG_Error)
            out.push_back(e.second);
    return out;
}

// Write requests (functions 6, 16 and 23) the instrument has received.
inline size_t writes(const sim::Instrument& in)
{
    size_t n = 0;
    for (const sim::Request& r : in.requests())
        n += r.function == 6 || r.function == 16 || r.function == 23;
    return n;
}

// The instrument of slot kSlot is reached at the address of its GUI-side record.
inline int acquire_slot(modbus_t*& ctx, int index)
{
    ctx = nullptr;
    return OpenModbusTcp(g_devices[index]->m_IPAddress, 502, ctx) == LINK_OK ? LINK_OK
                                                                             : LINK_CONNECT_FAILED;
}

inline void release_slot(modbus_t*& ctx, int, int) { CloseModbus(ctx); }

class SurveyFixture : public ::testing::Test {
protected:
    static constexpr int kSlot = 9;
    static constexpr int kHost = 70;

    void Start(const char* firmware, bool card = true)
    {
        sim::Qmt880Options o;
        o.firmware = firmware;
        o.serial = "27/01";
        o.card_sectors = card ? 3862528 : 0;
        o.format_ms = 100;
        m_inst.reset();
        m_inst = std::make_unique<testsupport::TcpInstrument>(kHost, o);
        ASSERT_TRUE(m_inst->started);
        m_record.m_IPAddress = m_inst->ip;
        g_devices[kSlot] = &m_record;
        SetDeviceModbusHooks(acquire_slot, release_slot);
    }
    void TearDown() override
    {
        SetDeviceModbusHooks(borrow_device_link, return_device_link);
        g_devices[kSlot] = nullptr;
        m_inst.reset();
    }

    std::unique_ptr<testsupport::TcpInstrument> m_inst;
    DeviceRecord m_record;
};

} // namespace surveytest
