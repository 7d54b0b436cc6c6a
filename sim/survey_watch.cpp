/*
 * Watches each added instrument from a thread that polls every 100 ms after start has recorded its
 * current format and store counts. A change in the format count runs a survey of the entry's
 * length with the seeded events and replaces its journal memory. Instruments of firmware 2.0.0 and
 * later are served over UDP from start onward. Older ones lose their UDP server during a survey
 * and get it back after a stored configuration puts Send UDP among action point 0's ON actions.
 * stop ends the thread and releases the servers, and the destructor calls it.
 */
#include "sim/survey_watch.h"

#include "sim/survey.h"

#include "device/regmap.h"

#include <chrono>
#include <cstdio>

namespace sim {

namespace {

// Action point 0's ON actions, at 20000 + 90.
constexpr uint16_t kAp0OnActions = 20090;
constexpr uint16_t kSendUdp = 13;
constexpr uint16_t kAnnouncePort = 30000;
constexpr int kAnnounceMs = 3000;
constexpr auto kPollEvery = std::chrono::milliseconds(100);

bool announces(const Instrument& in)
{
    // True when any of the four ON actions of action point 0 is Send UDP; other action points are
    // not checked.
    for (uint16_t k = 0; k < 4; ++k)
        if (in.get(static_cast<uint16_t>(kAp0OnActions + k)) == kSendUdp)
            return true;
    return false;
}

} // namespace

SurveyWatch::~SurveyWatch() { stop(); }

void SurveyWatch::add(Qmt880& instrument, std::shared_ptr<JournalMemory> memory,
                      const std::string& ip, const std::string& announce_to, long long seconds)
{
    auto e = std::make_unique<Entry>();
    e->instrument = &instrument;
    e->memory = std::move(memory);
    e->ip = ip;
    e->announce_to = announce_to;
    e->seconds = seconds;
    m_entries.push_back(std::move(e));
}

bool SurveyWatch::serve(Entry& e, std::string* error)
{
    // The old server is destroyed before its replacement is built.
    e.udp.reset();
    e.udp = std::make_unique<UdpJournalServer>(e.memory, e.ip, e.instrument->key());
    e.udp->set_announce(e.announce_to, kAnnouncePort, kAnnounceMs);
    return e.udp->start(error);
}

bool SurveyWatch::start(std::string* error)
{
    for (auto& e : m_entries) {
        // Baselines, so only formats and stores after start count.
        e->formats = e->instrument->formats_done();
        e->stores = e->instrument->stores_done();
        if (e->instrument->key() >= FW_2_0_0 && !serve(*e, error))
            return false;
    }
    m_stop = false;
    m_thread = std::thread([this] {
        while (!m_stop) {
            for (auto& e : m_entries)
                poll(*e);
            std::this_thread::sleep_for(kPollEvery);
        }
    });
    return true;
}

void SurveyWatch::poll(Entry& e)
{
    Qmt880& in = *e.instrument;
    std::string error;
    const int formats = in.formats_done();
    if (formats != e.formats) {
        e.formats = formats;
        SurveyRun run;
        run.seconds = e.seconds;
        run.events = seeded_events(e.seconds);
        // Older firmware falls silent on UDP while it records; the survey plan has
        // replaced the read-out plan.
        if (in.key() < FW_2_0_0)
            e.udp.reset();
        e.memory->replace(run_survey(in, run));
        ++m_surveys;
        std::printf("survey of %lld s run on %s\n", e.seconds, e.ip.c_str());
        std::fflush(stdout);
    }
    const int stores = in.stores_done();
    if (stores != e.stores) {
        e.stores = stores;
        // Serves again on each new store while Send UDP is set; a failure is printed and polling
        // goes on.
        if (in.key() < FW_2_0_0 && announces(in) && !serve(e, &error))
            std::fprintf(stderr, "qmt-sim: %s\n", error.c_str());
    }
}

void SurveyWatch::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    for (auto& e : m_entries)
        e->udp.reset();
}

} // namespace sim
