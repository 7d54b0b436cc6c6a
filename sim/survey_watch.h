// qmt-sim's survey switch: an instrument that has completed a format runs its clock through
// the survey it was given, in fast time, and its journal memory then holds the result,
// which its UDP side and its Modbus journal window both hand out. An instrument before
// firmware 2.0.0 starts announcing itself over UDP only once a configuration with a
// "Send UDP" action point has been stored (the read-out plan).
#pragma once

#include "sim/journal.h"
#include "sim/qmt880.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class SurveyWatch {
public:
    SurveyWatch() = default;
    ~SurveyWatch();
    SurveyWatch(const SurveyWatch&) = delete;
    SurveyWatch& operator=(const SurveyWatch&) = delete;

    // The instrument answers UDP on `ip`; older firmware announces to announce_to:30000.
    // Each survey runs the clock `seconds` ahead and leaves its records in `memory`, the
    // instrument's journal memory.
    void add(Qmt880& instrument, std::shared_ptr<JournalMemory> memory, const std::string& ip,
             const std::string& announce_to, long long seconds);
    // Serves the instruments of firmware 2.0.0 and later at once (their memory as it
    // stands) and starts watching.
    bool start(std::string* error = nullptr);
    void stop();

    // Surveys run so far, over all instruments.
    int surveys() const { return m_surveys; }

private:
    struct Entry {
        Qmt880* instrument;
        std::shared_ptr<JournalMemory> memory;
        std::string ip, announce_to;
        long long seconds;
        int formats = 0, stores = 0;
        std::unique_ptr<UdpJournalServer> udp;
    };
    bool serve(Entry& e, std::string* error);
    void poll(Entry& e);

    std::vector<std::unique_ptr<Entry>> m_entries;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_surveys{0};
};

} // namespace sim
