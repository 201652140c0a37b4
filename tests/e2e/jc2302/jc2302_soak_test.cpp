// Soak test: vxhost with jc2302_driver.so polls two simulated controllers, one
// per mode, whose outputs and meters change with every answer and whose answers
// suffer every line fault at about 20 %.  Judged per port against the
// controller's answer log (soak.h): one request per poll, every value stored by
// a poll that returned 1 is the one the controller sent, a failed poll stores
// nothing, no spoiled, foreign, lost or late answer ends in 1, and no poll
// outlives its time-out.
#include <map>
#include <regex>

#include "Jc2302OverPty.h"
#include "soak.h"

namespace jc2302_e2e {
namespace {

namespace soak = vxhost::e2e::soak;

constexpr int kCycles = 10;
// The time-out counts whole seconds of the clock: a poll of 1 s times out 0 to
// 1 s after its request, before the late answer (1.3 s) comes.  The clean run
// allows 2 to 3 s, so a quick answer sent just before a second's end is not
// lost to that count.
constexpr int kReadTimeOut = 1;  // seconds
constexpr int kCleanReadTimeOut = 3;
constexpr int kSlackMs = 600;    // the host's wait for input and scheduling on a loaded machine
const char* const kRate = "0.2";

// Both modes poll the kinds whose command bytes are their own in that mode, so a
// late answer to one poll can only be taken by a later poll of the same kind.
const std::vector<Method> kNormalMethods = {
    {"RELAY", 0}, {"DIM", 100}, {"GROUP", 200}, {"POWER", 300}, {"VOLT", 400}, {"PHOTO", 600}, {"MOTION", 700}};
const std::vector<Method> kExtendedMethods = {
    {"RELAY", 0}, {"SCENE", 100}, {"CURR", 200}, {"WATT", 300, 2}, {"ENERGY", 400, 2}, {"MOTION", 500}};

// The times of the requests each port sent, from the trace.
std::map<std::string, std::vector<long long>> requestTimes(const std::string& trace) {
    std::map<std::string, std::vector<long long>> sent;
    static const std::regex tx(R"(^(\d\d:\d\d:\d\d\.\d\d\d) (\w+) TX )");
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, tx)) sent[m[2].str()].push_back(soak::dayMillis(m[1].str()));
    }
    return sent;
}

TEST_F(Jc2302OverPty, SoakUnderLineFaults) {
    struct Port {
        const char* name;
        const char* mode;
        const char* seed;
        const std::vector<Method>& methods;
        soak::Reference ref;
    };
    Port ports[] = {{"N", "normal", "11", kNormalMethods, {}}, {"X", "extended", "12", kExtendedMethods, {}}};
    auto log = [&](const Port& p, const char* run) { return (dir_ / (std::string(p.name) + "-" + run + ".log")).string(); };
    auto pollRun = [&](const std::vector<std::string>& faults, const char* run, int readTimeOut) {
        std::vector<PortSetup> setups;
        for (Port& p : ports) {
            std::vector<std::string> args {"--mode", p.mode, "--seed", p.seed, "--changing", "--answer-log", log(p, run)};
            args.insert(args.end(), faults.begin(), faults.end());
            setups.push_back({p.name, startController(args), std::string(p.mode) == "extended", p.methods, readTimeOut});
        }
        return vxhost({"poll", config(setups), "--count", std::to_string(kCycles), "--interval", "0", "--json", "--all",
                       "--trace"},
                      120s);
    };

    // The changing controllers over a clean line: what their answers store, in order.
    Finished clean = pollRun({}, "clean", kCleanReadTimeOut);
    ASSERT_EQ(clean.exitCode, 0) << clean.err << clean.out;
    for (Port& p : ports) {
        soak::cleanReference(soak::recordsOf(soak::jsonLines(clean.out), p.name), soak::answerLog(log(p, "clean")),
                             kCycles * static_cast<int>(p.methods.size()), p.ref);
        if (HasFatalFailure()) return;
    }
    stopDevices();

    Finished soakRun = pollRun({"--drop", kRate, "--corrupt", kRate, "--foreign", kRate, "--garbage", kRate, "--slow", kRate,
                                "--slow-gap-ms", "1", "--late", kRate, "--late-ms", "1300"},
                               "faulted", kReadTimeOut);
    ASSERT_NE(soakRun.exitCode, -1) << "vxhost did not finish";

    // A spoiled answer fails the XOR check, a foreign one the station, a late
    // one (1.3 s) comes after the time-out; slow bytes and garbage before the
    // STX may be read through.
    soak::Rules rules {{"drop", "corrupt", "foreign", "garbage", "slow", "late"}, {"drop", "corrupt", "foreign", "late"}};
    std::vector<soak::json> records = soak::jsonLines(soakRun.out);
    std::map<std::string, std::vector<long long>> sent = requestTimes(soakRun.err);
    soak::Tally tally;
    for (Port& p : ports) {
        std::vector<soak::json> mine = soak::recordsOf(records, p.name);
        tally.judge(mine, soak::answerLog(log(p, "faulted")), p.ref, rules, "controller");
        // One request per poll; each poll ends at its start time plus its duration.
        ASSERT_EQ(sent[p.name].size(), mine.size()) << "requests of port " << p.name;
        for (std::size_t k = 0; k < mine.size(); ++k)
            tally.waited(soak::pollEnd(mine[k]) - sent[p.name][k], kReadTimeOut * 1000 + kSlackMs, mine[k]);
    }
    tally.report("jc2302");
    tally.expectClean(kCycles * static_cast<int>(kNormalMethods.size() + kExtendedMethods.size()), rules);
}

}  // namespace
}  // namespace jc2302_e2e
