// Output forms: cycle text, JSON lines, trace lines, numbers.
#include <gtest/gtest.h>

#include "NeedLocale.h"

#include <chrono>
#include <thread>

#include <clocale>
#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "format.h"
#include "json_line.h"
#include "output.h"
#include "poller.h"
#include "vx_protocol.h"

namespace vxhost {
namespace {

// A poll's JSON record as the output writes it.
std::string pollJson(const PollReport& p) {
    std::string line;
    appendPollJson(line, p);
    return line;
}

PollReport poll(int method, int result, std::string error = {}) {
    PollReport p;
    p.port = "A";
    p.portNumber = 3;
    p.cycle = 2;
    p.method = method;
    p.stationName = "Meter";
    p.station = 1;
    p.dataType = "DATA";
    p.result = result;
    p.error = std::move(error);
    return p;
}

TEST(HostFormat, ResultCodesCarryTheirMeaning) {
    struct Row {
        int code;
        const char* text;
    };
    const Row rows[] = {{1, "1 ok"},
                        {2, "2 in progress"},
                        {1000, "1000 unusable reply"},
                        {1001, "1001 time-out"},
                        {2003, "2003 receive overflow"},
                        {2006, "2006 failed: Station 5 answered, want 6."},
                        {2007, "2007 failed: Station 5 answered, want 6."},
                        {42, "42 unknown result"}};
    for (const Row& r : rows) EXPECT_EQ(formatResult(r.code, "Station 5 answered, want 6."), r.text);
}

TEST(HostFormat, CycleTextListsEveryMethodAndGroupsChangedValuesByBuffer) {
    CycleReport c;
    c.port = "A";
    c.portNumber = 3;
    c.driverTitle = "Test Driver A";
    c.device = "/dev/pts/7";
    c.cycle = 2;
    PollReport ok = poll(0, 1);
    ok.changes = {{ValueKind::Float, 0, 13.039999961853027},  // a float widened to double
                  {ValueKind::Word, 1, std::uint64_t {11}},
                  {ValueKind::Word, 0, std::uint64_t {10}},
                  {ValueKind::Word, 5, std::uint64_t {50}},
                  {ValueKind::String, 9, std::string("a\"b")}};
    ok.refused = 2;
    c.polls = {ok, poll(1, 1001), poll(2, 2006, "Station 5 answered, want 6.")};
    std::string t = formatCycleText(c);
    EXPECT_EQ(t.rfind("cycle 2  port A (no 3, Test Driver A, /dev/pts/7)", 0), 0u) << t;
    EXPECT_NE(t.find("WORD[0..1] = 10 11\n"), std::string::npos) << t;
    EXPECT_NE(t.find("WORD[5] = 50\n"), std::string::npos) << t;
    EXPECT_NE(t.find("FLOAT[0] = 13.04\n"), std::string::npos) << t;
    EXPECT_NE(t.find("STRING[9] = \"a\\\"b\"\n"), std::string::npos) << t;
    EXPECT_LT(t.find("WORD[5]"), t.find("FLOAT[0]"));
    EXPECT_NE(t.find("refused stores: 2"), std::string::npos);
    EXPECT_NE(t.find("1001 time-out\n"), std::string::npos);
    EXPECT_NE(t.find("2006 failed: Station 5 answered, want 6.\n"), std::string::npos);
}

TEST(HostFormat, LongRunsWrapAtEightValues) {
    CycleReport c;
    PollReport p = poll(0, 1);
    for (int a = 0; a < 10; ++a) {
        ValueChange c {ValueKind::Word, a, Value {}};
        c.value = static_cast<std::uint64_t>(a);
        p.changes.push_back(std::move(c));
    }
    c.polls = {p};
    std::string t = formatCycleText(c);
    EXPECT_NE(t.find("WORD[0..7] = 0 1 2 3 4 5 6 7\n"), std::string::npos) << t;
    EXPECT_NE(t.find("WORD[8..9] = 8 9\n"), std::string::npos) << t;
}

TEST(HostFormat, PollJsonIsOneObjectWithValuesAndErrorText) {
    PollReport p = poll(4, 2006, "bad \"reply\"\n");
    p.changes = {{ValueKind::Word, 7, std::uint64_t {65535}},
                 {ValueKind::Double, 8, -1.5},
                 {ValueKind::Float, 9, std::nan("")},
                 {ValueKind::Int64, 10, std::int64_t {-9007199254740993}},
                 {ValueKind::Float, 11, static_cast<double>(0.1f)},
                 {ValueKind::Float, 12, 230.0}};
    std::string line = pollJson(p);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    nlohmann::json j = nlohmann::json::parse(line);
    EXPECT_EQ(j["port"], "A");
    EXPECT_EQ(j["no"], 3);
    EXPECT_EQ(j["method"], 4);
    EXPECT_EQ(j["station"], 1);
    EXPECT_EQ(j["name"], "Meter");
    EXPECT_EQ(j["kind"], "DATA");
    EXPECT_EQ(j["line"], "open");
    EXPECT_EQ(j["result"], 2006);
    EXPECT_EQ(j["meaning"], "failed");
    EXPECT_EQ(j["error"], "bad \"reply\"\n");
    EXPECT_EQ(j["values"], nlohmann::json::parse(R"([
        {"buffer":"WORD","address":7,"value":65535},
        {"buffer":"DOUBLE","address":8,"value":-1.5},
        {"buffer":"FLOAT","address":9,"value":null},
        {"buffer":"INT64","address":10,"value":-9007199254740993},
        {"buffer":"FLOAT","address":11,"value":0.1},
        {"buffer":"FLOAT","address":12,"value":230}])"));
    EXPECT_NE(line.find("\"value\":0.1}"), std::string::npos) << line;  // the float's shortest form
    EXPECT_NE(line.find("\"value\":230}"), std::string::npos) << line;
    EXPECT_TRUE(nlohmann::json::parse(pollJson(poll(0, 1001)))["error"].is_null());
}

// Texts that are not UTF-8 are read as Latin-1, so every line stays valid JSON.
TEST(HostFormat, PluginTextsThatAreNotUtf8AreReadAsLatin1) {
    struct Row {
        std::string text;
        std::string json;  // as UTF-8
    };
    const Row rows[] = {
        {"\xB0" "C", "\u00b0C"},
        {"\xC2\xB0" "C", "\u00b0C"},                  // already UTF-8
        {"\xC0\x80", "\u00c0\u0080"},                  // an overlong form
        {"\xED\xA0\x80", "\u00ed\u00a0\u0080"},       // a surrogate
        {"\xF4\x90\x80\x80", "\u00f4\u0090\u0080\u0080"},  // above U+10FFFF
        {"ab\xE2\x82", "ab\u00e2\u0082"},              // cut short
    };
    for (const Row& r : rows) {
        PollReport p = poll(0, 2006, r.text);
        p.changes = {{ValueKind::String, 0, r.text}};
        nlohmann::json j = nlohmann::json::parse(pollJson(p));
        nlohmann::json want = nlohmann::json::parse("\"" + r.json + "\"");
        EXPECT_EQ(j["error"], want) << r.json;
        EXPECT_EQ(j["values"][0]["value"], want) << r.json;
    }
}

TEST(HostFormat, WriteShowsTheValuesItStored) {
    WriteReport w;
    w.port = "A";
    w.what = "write-word station 18 address 512";
    w.result = 1;
    EXPECT_EQ(nlohmann::json::parse(formatWriteJson(w))["values"], nlohmann::json::array());
    EXPECT_EQ(formatWriteText(w), "port A: write-word station 18 address 512: 1 ok");
    w.changes = {{ValueKind::Word, 200, std::uint64_t {258}}, {ValueKind::Float, 205, 1258.0}};
    EXPECT_EQ(nlohmann::json::parse(formatWriteJson(w))["values"],
              nlohmann::json::parse(R"([{"buffer":"WORD","address":200,"value":258},
                                        {"buffer":"FLOAT","address":205,"value":1258}])"))
        << formatWriteJson(w);
    EXPECT_EQ(formatWriteText(w), "port A: write-word station 18 address 512: 1 ok\n      WORD[200] = 258\n"
                                  "      FLOAT[205] = 1258");
}

TEST(HostFormat, TextFramesAreTracedAsTextBesideTheHex) {
    struct Row {
        std::vector<std::uint8_t> bytes;
        const char* tail;  // after the time
    };
    const Row rows[] = {
        {{'!', '0', '1', '"', '\\', '\r', '\n'}, " A RX 21 30 31 22 5C 0D 0A  \"!01\\\"\\\\\\r\\n\""},
        {{'Q', 0x01, '\r'}, " A RX 51 01 0D"},  // a control byte: binary
        {{0xFF, 'A'}, " A RX FF 41"},
    };
    for (const Row& r : rows) EXPECT_EQ(formatTraceLine(Clock::now(), "A", "RX", r.bytes).substr(12), r.tail);
}

TEST(HostFormat, TimesAreIsoWithTheOffset) {
    std::string t = formatIsoTime(Clock::now());
    EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)"))) << t;
    PollReport p = poll(0, 1);
    p.start = Clock::now();
    p.durationMs = 12.3456;
    nlohmann::json j = nlohmann::json::parse(pollJson(p));
    EXPECT_EQ(j["time"], formatIsoTime(p.start));
    EXPECT_DOUBLE_EQ(j["duration_ms"].get<double>(), 12.346);
}

// The duration is written from whole microseconds, not by formatting the
// double: its text must be the library's for the rounded value, digit for digit.
TEST(HostFormat, DurationsReadAsTheLibraryWritesThem) {
    auto durationText = [](double ms) {
        PollReport p = poll(0, 1);
        p.durationMs = ms;
        std::string line = pollJson(p);
        std::size_t from = line.find("\"duration_ms\":") + 14;
        return line.substr(from, line.find(',', from) - from);
    };
    auto libraryText = [](double ms) { return nlohmann::json(std::round(ms * 1000.0) / 1000.0).dump(); };
    std::vector<double> values {0, 0.0004, 0.0005, 0.0015, 0.001, 1, 2.5, 10.1, 999.9995, 1e-9, 3.6e6, 86400000.123,
                                1e12 + 0.5, 1e13, 5e14, 2e15, 1e300};
    std::uint64_t x = 88172645463325252ULL;  // xorshift: many magnitudes, reproducibly
    for (int i = 0; i < 200000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        values.push_back(static_cast<double>(x % 1000000007ULL) / std::pow(10.0, static_cast<double>(x % 11)));
    }
    for (double ms : values) ASSERT_EQ(durationText(ms), libraryText(ms)) << "duration " << ms;
}

TEST(HostFormat, WritesAreStructuredRecords) {
    WriteReport w;
    w.port = "dev";
    w.operation = WriteOperation::Word;
    w.station = 3;
    w.address = 288;
    w.value = 70000.9;
    w.kind = "DIRECT";
    w.mode = 2;
    w.result = 2006;
    w.error = "Modbus return Error Code(02h) - Illegal data address";
    nlohmann::json j = nlohmann::json::parse(formatWriteJson(w));
    j.erase("time");
    j.erase("duration_ms");
    EXPECT_EQ(j, nlohmann::json::parse(R"({"port":"dev","write":"word","station":3,"address":288,
        "address_hex":"0x0120","address_read":288,"value":70000.9,
        "kind":"DIRECT","mode":2,"result":2006,"meaning":"failed",
        "error":"Modbus return Error Code(02h) - Illegal data address","values":[],"warning":null})"));
    w.addressRead = 120;  // a plug-in that reads the hex digits as decimal
    EXPECT_EQ(nlohmann::json::parse(formatWriteJson(w))["address_read"], 120);

    w.operation = WriteOperation::Block;
    w.data = {0x01, 0xff};
    w.blockSize = 2;
    w.blockType = VX_BLOCK_BYTE;
    w.result = 1;
    j = nlohmann::json::parse(formatWriteJson(w));
    EXPECT_EQ(j["write"], "block");
    EXPECT_EQ(j["data"], "01 ff");
    EXPECT_EQ(j["size"], 2);
    EXPECT_EQ(j["type"], 1);
    EXPECT_FALSE(j.contains("value"));
    EXPECT_TRUE(j["error"].is_null());
}

// A plug-in text of several lines stays one JSON string, and its continuation
// lines are indented under the poll in the text output.
TEST(HostFormat, ErrorTextsOfSeveralLinesAreIndented) {
    CycleReport c;
    c.port = "A";
    c.device = "/dev/pts/7";
    c.framing = "9600 8E1";
    c.line = LineState::Lost;
    c.polls = {poll(0, 2006, "first line\nsecond line\n")};
    std::string t = formatCycleText(c);
    EXPECT_NE(t.find("/dev/pts/7 9600 8E1)"), std::string::npos) << t;
    EXPECT_NE(t.find("  line lost\n"), std::string::npos) << t;
    EXPECT_NE(t.find("2006 failed: first line\n        second line\n"), std::string::npos) << t;
    EXPECT_EQ(nlohmann::json::parse(pollJson(c.polls[0]))["error"], "first line\nsecond line\n");
}

TEST(HostFormat, QuietShowsOnlyTheFailedPolls) {
    std::ostringstream out, err;
    CycleReport c;
    c.port = "A";
    c.polls = {poll(0, 1), poll(1, 1001), poll(2, 1)};
    Output text(out, err, OutputMode::Text, false, OutputShow::Failures);
    text.cycle(c);
    text.flush();
    EXPECT_EQ(out.str().find("#0 "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("#1  Meter"), std::string::npos) << out.str();
    c.polls = {poll(0, 1)};
    out.str("");
    text.cycle(c);
    text.flush();
    EXPECT_EQ(out.str(), "");

    Output json(out, err, OutputMode::Json, false, OutputShow::Failures);
    json.poll(poll(0, 1));
    json.poll(poll(1, 2006, "x"));
    json.flush();
    std::string lines = out.str();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
}

// Poll records go out in batches; a notice, a write report or the batch's
// age sends what waits first, so the two streams keep their order.
TEST(HostFormat, PollRecordsAreWrittenInBatchesAndNeverOutOfOrder) {
    std::ostringstream out, err;
    auto lines = [&] {
        std::string t = out.str();
        return std::count(t.begin(), t.end(), '\n');
    };
    {
        Output json(out, err, OutputMode::Json, false);
        json.poll(poll(0, 1));
        json.poll(poll(1, 1));
        EXPECT_EQ(out.str(), "");
        json.notice("line lost");
        EXPECT_EQ(lines(), 2) << out.str();

        json.poll(poll(2, 1));
        std::this_thread::sleep_for(Output::kBatchAge + std::chrono::milliseconds(5));
        json.poll(poll(0, 1));  // the batch is old: both go
        EXPECT_EQ(lines(), 4) << out.str();

        json.poll(poll(1, 1));
        WriteReport w;
        w.port = "A";
        w.result = 1;
        json.write(w);  // a write's result is not held back, nor is what came before it
        EXPECT_EQ(lines(), 6) << out.str();
        EXPECT_NE(out.str().find("\"write\""), std::string::npos) << out.str();
        json.poll(poll(2, 1));
    }
    // The last record is written when the output ends.
    EXPECT_EQ(lines(), 7) << out.str();
    EXPECT_EQ(err.str(), "vxhost: line lost\n");
}

TEST(HostFormat, TheSummaryCountsResultsByCodeWithTheLastError) {
    PollSummary s;
    s.polls = 7;
    s.failed = 3;
    s.methods = {{"A", 0, "Meter", "DATA", 4, 4, {{1, 4}}, ""},
                 {"A", 1, "Meter", "RTC", 3, 0, {{1001, 1}, {2006, 2}}, "Station 5 answered, want 6."}};
    EXPECT_EQ(formatSummary(s), (std::vector<std::string> {
                                    "summary: 7 poll(s), 4 ok, 3 failed",
                                    "  port A #0 Meter DATA: 4 poll(s), 4 ok",
                                    "  port A #1 Meter RTC: 3 poll(s), 0 ok, 1001 time-out: 1, 2006 failed: 2; last "
                                    "error: Station 5 answered, want 6.",
                                }));
    // Retries, where there were any.
    s.retries = 7;
    s.methods[0].retries = 1;
    s.methods[1].retries = 6;
    EXPECT_EQ(formatSummary(s), (std::vector<std::string> {
                                    "summary: 7 poll(s), 4 ok, 3 failed, 7 retries",
                                    "  port A #0 Meter DATA: 4 poll(s), 4 ok, 1 retry",
                                    "  port A #1 Meter RTC: 3 poll(s), 0 ok, 6 retries, 1001 time-out: 1, 2006 failed: "
                                    "2; last error: Station 5 answered, want 6.",
                                }));
}

TEST(HostFormat, NumbersUseAPointWhateverTheLocale) {
    // A locale with a decimal comma.
    VX_REQUIRE_LOCALE("de_DE.UTF-8");
    const char* old = std::setlocale(LC_ALL, nullptr);
    std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(formatNumber(2.5), "2.5");
    EXPECT_EQ(formatFloatCell(static_cast<float>(0.1)), "0.1");
    EXPECT_EQ(formatNumber(1e21), "1e+21");
    // Whole numbers whole, as the JSON records give them, up to 2^53.
    EXPECT_EQ(formatNumber(3000000000.0), "3000000000");
    EXPECT_EQ(formatNumber(-4294967296.0), "-4294967296");
    EXPECT_EQ(formatNumber(9007199254740991.0), "9007199254740991");
    EXPECT_EQ(formatFloatCell(static_cast<float>(3e9)), "3000000000");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(HostFormat, TraceLineIsTimeStampedHex) {
    std::vector<std::uint8_t> bytes {0x51, 0x01, 0x0A, 0xFF};
    std::string t = formatTraceLine(Clock::now(), "A", "TX", bytes);
    // HH:MM:SS.mmm A TX 51 01 0A FF
    ASSERT_EQ(t.size(), 12u + std::string(" A TX 51 01 0A FF").size()) << t;
    EXPECT_EQ(t[2], ':');
    EXPECT_EQ(t[8], '.');
    EXPECT_EQ(t.substr(12), " A TX 51 01 0A FF");
}

}  // namespace
}  // namespace vxhost
