// Every face that takes writes (the command line, the web view and MQTT)
// through the same rows: a request one face takes is the same write on every
// face, and a request one face refuses is refused by all with the same words.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "format.h"
#include "loader.h"
#include "mqtt_records.h"
#include "pty_peer.h"
#include "web_view.h"
#include "write_checker.h"

namespace vxhost {
namespace {

namespace fs = std::filesystem;

// The plug-ins whose writes have rules of their own, each stating them
// (ProtocolGetWriteRules) for the form its option text chooses, and the test
// driver, which states none.
enum class Target { Plain, Jc2302, SatecModbus, SatecAscii, Gmpc2 };
struct TargetRow {
    Target target;
    const char* plugin;
    const char* title;
    const char* option;  // sScanProtocolOption
};
const TargetRow kTargets[] = {
    {Target::Plain, VXHOST_TEST_PLUGIN_A, "Test Driver A", ""},
    {Target::Jc2302, VXHOST_TEST_PLUGIN_JC2302, "JC-2302 Lighting Controller", ""},
    {Target::SatecModbus, VXHOST_TEST_PLUGIN_SATEC, "SATEC RPT091", "1"},
    {Target::SatecAscii, VXHOST_TEST_PLUGIN_SATEC, "SATEC RPT091", "0"},
    {Target::Gmpc2, VXHOST_TEST_PLUGIN_GMPC2, "GMPC II", ""},
};

struct Field {
    std::string name;
    std::string text;
};
using Op = WriteOperation;
struct Row {
    Target target;
    Op operation;
    std::vector<Field> fields;
    std::string outcome;  // the write's echo ("write-..."), or the reason it is refused
    std::string warning {};
};

const std::string kWhole = " (decimal, or hex after 0x)";
const std::string kNumber = " (decimal with '.' as the point, or hex after 0x)";
const std::string kAddressRange = "' is not a number between 0 and 4294967295" + kWhole;

const Row kRows[] = {
    // Whole numbers: decimal unless 0x; a leading 0 is decimal; no sign, no blanks.
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "010"}, {"value", "5"}},
     "write-word station 1 address 10 (0x000A) value 5 kind \"\" mode 0"},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "09"}, {"value", "5"}},
     "write-word station 1 address 9 (0x0009) value 5 kind \"\" mode 0"},
    {Target::Plain, Op::Word, {{"station", "0x1"}, {"address", "0x10"}, {"value", "5"}, {"mode", "0x0F"}},
     "write-word station 1 address 16 (0x0010) value 5 kind \"\" mode 15"},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "4294967295"}, {"value", "5"}},
     "write-word station 1 address 4294967295 (0xFFFFFFFF) value 5 kind \"\" mode 0"},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", " 16"}, {"value", "5"}}, "address ' 16" + kAddressRange},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "16 "}, {"value", "5"}}, "address '16 " + kAddressRange},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "+16"}, {"value", "5"}}, "address '+16" + kAddressRange},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "-1"}, {"value", "5"}}, "address '-1" + kAddressRange},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "16.5"}, {"value", "5"}}, "address '16.5" + kAddressRange},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "0x"}, {"value", "5"}}, "address '0x" + kAddressRange},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "4294967296"}, {"value", "5"}},
     "address '4294967296" + kAddressRange},
    {Target::Plain, Op::Word, {{"station", "65536"}, {"address", "0"}, {"value", "5"}},
     "station '65536' is not a number between 0 and 65535" + kWhole},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "0"}, {"value", "5"}, {"mode", "65536"}},
     "mode '65536' is not a number between 0 and 65535" + kWhole},
    {Target::Plain, Op::Word, {{"address", "0"}, {"value", "5"}}, "the write has no station"},
    {Target::Plain, Op::Word, {{"station", "1"}, {"value", "5"}}, "the write has no address"},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "0"}}, "the write has no value"},
    // A word's value: '.' as the point, a leading '-', hex after 0x; whole numbers printed whole.
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "0"}, {"value", "3000000000"}, {"kind", "RELAY"}},
     "write-word station 1 address 0 (0x0000) value 3000000000 kind \"RELAY\" mode 0"},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "0"}, {"value", "-12.5"}},
     "write-word station 1 address 0 (0x0000) value -12.5 kind \"\" mode 0"},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "0"}, {"value", "0x10"}},
     "write-word station 1 address 0 (0x0000) value 16 kind \"\" mode 0"},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "0"}, {"value", "+1"}}, "value '+1' is not a number" + kNumber},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "0"}, {"value", " 1"}}, "value ' 1' is not a number" + kNumber},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "0"}, {"value", "1,5"}}, "value '1,5' is not a number" + kNumber},
    {Target::Plain, Op::Word, {{"station", "1"}, {"address", "0"}, {"value", "inf"}}, "value 'inf' is not a finite number"},
    // A bit: 0 or 1, unless the plug-in sends a bit's value as it is.
    {Target::Plain, Op::Bit, {{"station", "1"}, {"address", "6"}, {"value", "1"}},
     "write-bit station 1 address 6 (0x0006) value 1 kind \"\" mode 0"},
    {Target::Plain, Op::Bit, {{"station", "1"}, {"address", "6"}, {"value", "2"}}, "value '2' is not 0 or 1 (a bit: 0 off, 1 on)"},
    {Target::Plain, Op::Bit, {{"station", "1"}, {"address", "6"}, {"value", "0.5"}}, "value '0.5' is not 0 or 1 (a bit: 0 off, 1 on)"},
    {Target::Jc2302, Op::Bit, {{"station", "1"}, {"address", "0x0010"}, {"value", "2"}, {"kind", "DIM"}},
     "write-bit station 1 address 16 (0x0010, read as 10) value 2 kind \"DIM\" mode 0"},
    {Target::Jc2302, Op::Bit, {{"station", "1"}, {"address", "0"}, {"value", "65536"}, {"kind", "DIM"}},
     "value '65536' is not a level between 0 and 65535" + kWhole +
         ": JC-2302 Lighting Controller sends a bit write's value to the device as it is"},
    // Addresses whose hex digits the plug-in reads as a decimal number.
    {Target::Jc2302, Op::Word, {{"station", "1"}, {"address", "10"}, {"value", "1"}, {"kind", "RELAY"}},
     "write-word station 1 address 10 (0x000A, read as 0) value 1 kind \"RELAY\" mode 0",
     "JC-2302 Lighting Controller reads a write's address as decimal digits: address 10 (0x000A) stops at the letter A "
     "and is read as 0; for 10 give the address 0x0010"},
    {Target::SatecModbus, Op::Word, {{"station", "1"}, {"address", "0x0255"}, {"value", "1"}, {"kind", "RELAY"}},
     "write-word station 1 address 597 (0x0255, read as 255) value 1 kind \"RELAY\" mode 0"},
    {Target::SatecAscii, Op::Word, {{"station", "1"}, {"address", "16"}, {"value", "1"}, {"kind", "RELAY"}},
     "write-word station 1 address 16 (0x0010) value 1 kind \"RELAY\" mode 0"},
    {Target::SatecAscii, Op::Bit, {{"station", "1"}, {"address", "16"}, {"value", "1"}, {"kind", "setup"}},
     "write-bit station 1 address 16 (0x0010, read as 10) value 1 kind \"setup\" mode 0"},
    {Target::Gmpc2, Op::Word, {{"station", "1"}, {"address", "0x001A"}, {"value", "1"}, {"kind", "imc2"}},
     "write-word station 1 address 26 (0x001A, read as 1) value 1 kind \"imc2\" mode 0",
     "GMPC II reads a write's address as decimal digits: address 26 (0x001A) stops at the letter A and is read as 1; "
     "for 26 give the address 0x0026"},
    {Target::Gmpc2, Op::Bit, {{"station", "1"}, {"address", "0x001A"}, {"value", "1"}, {"kind", "IMC2"}},
     "write-bit station 1 address 26 (0x001A) value 1 kind \"IMC2\" mode 0"},
    // Blocks: exactly the size's elements of the type.
    {Target::Plain, Op::Block, {{"station", "1"}, {"address", "0"}, {"data", "00 00 80 3f"}, {"type", "float"}},
     "write-block station 1 address 0 (0x0000) size 1 type 9 kind \"\" mode 0"},
    {Target::Plain, Op::Block, {{"station", "1"}, {"address", "0"}, {"data", "01"}, {"size", "64"}},
     "data has 1 byte(s); size 64 of type byte needs 64"},
    {Target::Plain, Op::Block, {{"station", "1"}, {"address", "0"}, {"data", "01 02 03"}, {"type", "ushort"}},
     "data has 3 byte(s), not a whole number of ushort elements (2 bytes each)"},
    {Target::Plain, Op::Block, {{"station", "1"}, {"address", "0"}, {"data", "0g"}}, "data '0g' is not hexadecimal"},
    {Target::Plain, Op::Block, {{"station", "1"}, {"address", "0"}, {"data", "012"}}, "data '012' has an odd number of hex digits"},
    {Target::Plain, Op::Block, {{"station", "1"}, {"address", "0"}}, "the write has no data"},
    {Target::Plain, Op::Block, {{"station", "1"}, {"address", "0"}, {"data", "01"}, {"type", "word"}},
     "block type 'word' is not a name (byte, ushort, uint, ulong, float, double, string) or a number between 0 and 255" +
         kWhole},
};

const TargetRow& targetRow(Target t) {
    for (const TargetRow& row : kTargets)
        if (row.target == t) return row;
    throw std::logic_error("no such target");
}

// The target as a face makes it from the port's plug-in and option text.
WriteTarget writeTargetOf(Target t) {
    const TargetRow& row = targetRow(t);
    static std::map<std::string, std::unique_ptr<Plugin>> loaded;
    std::unique_ptr<Plugin>& plugin = loaded[row.plugin];
    if (!plugin) plugin = Plugin::load(row.plugin);
    EXPECT_EQ(plugin->title(), row.title);
    return WriteTarget {plugin->title(), row.option, plugin->api().ProtocolGetWriteRules};
}

const char* commandOf(Op op) { return op == Op::Bit ? "write-bit" : op == Op::Word ? "write-word" : "write-block"; }
const char* formOf(Op op) { return op == Op::Bit ? "bit" : op == Op::Word ? "word" : "block"; }

// What a face made of a row: the echo of the write it would carry out, or
// the reason it refused; and the warning.
struct Outcome {
    std::string outcome;
    std::string warning;
};

Outcome ofParsed(const std::optional<WriteRequest>& request, const std::string& error) {
    if (!request) return {error, ""};
    return {describeWrite(*request), request->warning};
}

// The JSON faces get each field as a text and, where the text is a JSON
// number, once more as that number.
std::string jsonBody(const Row& row, bool numbers) {
    nlohmann::ordered_json j {{"write", formOf(row.operation)}};
    for (const Field& f : row.fields) {
        nlohmann::json number = nlohmann::json::parse(f.text, nullptr, false);
        if (numbers && number.is_number() && number.dump() == f.text)
            j[f.name] = number;
        else
            j[f.name] = f.text;
    }
    return j.dump();
}

Outcome webFace(const Row& row, bool numbers) {
    try {
        WriteRequest r = parseWebWrite(jsonBody(row, numbers), TargetWriteChecker(writeTargetOf(row.target)));
        return {describeWrite(r), r.warning};
    } catch (const std::invalid_argument& e) {
        return {e.what(), ""};
    }
}

Outcome mqttFace(const Row& row, bool numbers) {
    ParsedWrite p = parseWriteRequest(jsonBody(row, numbers), TargetWriteChecker(writeTargetOf(row.target)));
    return ofParsed(p.request, p.error);
}

// The command line, run in this process against the test driver on a
// pseudo-terminal (its writes need no answer).
class WriteFaces : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peer_ = new test::PtyPeer([](test::Bytes& pending) {
            pending.clear();
            return test::Bytes {};
        });
        dir_ = fs::temp_directory_path() / ("vxhost-write-faces-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        for (const TargetRow& t : kTargets) {
            std::ofstream(conf(t.target)) << "[port dev]\nplugin = " << t.plugin << "\nline = " << peer_->slavePath()
                                          << " 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = 1\nMAX_TIME_OUT_WRITE = 1\n"
                                          << (*t.option ? std::string("sScanProtocolOption = ") + t.option + "\n" : "")
                                          << "scanMethod = 0,0,M,1,0,DATA,0,0,0,1,0,0,0\n";
        }
    }
    static void TearDownTestSuite() {
        delete peer_;
        fs::remove_all(dir_);
    }
    static std::string conf(Target t) { return (dir_ / ("t" + std::to_string(static_cast<int>(t)) + ".conf")).string(); }

    static Outcome cliFace(const Row& row) {
        std::vector<std::string> words {"vxhost", commandOf(row.operation), conf(row.target)};
        for (const Field& f : row.fields) {
            words.push_back("--" + f.name);
            words.push_back(f.text);
        }
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        // The output goes to descriptor 1 itself: a file meanwhile.
        std::ostringstream err;
        std::fflush(stdout);
        FILE* out = std::tmpfile();
        int saved = ::dup(STDOUT_FILENO);
        ::dup2(::fileno(out), STDOUT_FILENO);
        auto* oldErr = std::cerr.rdbuf(err.rdbuf());
        int status = runCli(static_cast<int>(argv.size()), argv.data());
        std::cerr.rdbuf(oldErr);
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        std::string o, e = err.str();
        std::rewind(out);
        for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) o += static_cast<char>(c);
        std::fclose(out);
        if (status == 2) {
            // "vxhost: <reason>\nvxhost: usage: ..."
            std::string first = e.substr(0, e.find('\n'));
            return {first.rfind("vxhost: ", 0) == 0 ? first.substr(8) : e, ""};
        }
        // "port dev: <echo>: <result>", after what a plug-in prints of its own
        // when its port starts (GMPC-II's settings paths).
        if (auto at = o.find("port dev: "); at != std::string::npos) o.erase(0, at);
        std::string echo = o.rfind("port dev: ", 0) == 0 ? o.substr(10) : o;
        echo = echo.substr(0, echo.find(" mode ") == std::string::npos ? echo.size() : echo.find(':', echo.find(" mode ")));
        std::string warning;
        const std::string lead = "vxhost: port dev: warning: ";
        if (auto at = e.find(lead); at != std::string::npos) warning = e.substr(at + lead.size(), e.find('\n', at) - at - lead.size());
        return {echo, warning};
    }

    static inline test::PtyPeer* peer_ = nullptr;
    static inline fs::path dir_;
};

TEST_F(WriteFaces, EveryFaceTakesAndRefusesTheSameRowsInTheSameWords) {
    for (const Row& row : kRows) {
        std::string fields;
        for (const Field& f : row.fields) fields += " " + f.name + "='" + f.text + "'";
        SCOPED_TRACE(std::string(commandOf(row.operation)) + " to " + targetRow(row.target).title + ":" + fields);
        for (const auto& [face, got] : {std::pair {"command line", cliFace(row)},
                                        std::pair {"web view", webFace(row, false)},
                                        std::pair {"web view, numbers", webFace(row, true)},
                                        std::pair {"MQTT", mqttFace(row, false)},
                                        std::pair {"MQTT, numbers", mqttFace(row, true)}}) {
            EXPECT_EQ(got.outcome, row.outcome) << face;
            EXPECT_EQ(got.warning, row.warning) << face;
        }
    }
}

// What only JSON can say, the same on both JSON faces.
TEST(WriteFacesJson, BothJsonFacesRefuseAndTakeTheSameRecords) {
    struct Case {
        std::string body;
        std::string outcome;
    };
    const Case cases[] = {
        {R"({"write":"bit","write":"word","station":1,"address":0,"value":1})", "the key \"write\" is given twice"},
        {R"({"write":"word","station":1,"address":0,"value":1,"value":2})", "the key \"value\" is given twice"},
        {R"({"write":"word","station":1,"address":0,"value":1,"kind":{"a":1,"a":2}})", "the key \"a\" is given twice"},
        {"[1]", "the write is not a JSON object"},
        {R"({"write":"word")", "the write is not a JSON object"},
        {R"({"write":"word","station":1,"address":0,"value":1,"kind":)" + std::string(20000, '[') + std::string(20000, ']') + "}",
         "the write nests deeper than 8 levels"},
        {R"({"station":1,"address":0,"value":1})", "write must be \"bit\", \"word\" or \"block\""},
        {R"({"write":"coil","station":1,"address":0,"value":1})", "write must be \"bit\", \"word\" or \"block\", not \"coil\""},
        {R"({"write":"word","station":true,"address":0,"value":1})", "station must be a number or a text"},
        {R"({"write":"word","station":1,"address":0,"value":[1]})", "value must be a number or a text"},
        {R"({"write":"word","station":1,"address":0,"value":1,"kind":7})", "kind must be a text"},
        {R"({"write":"bit","station":1,"address":0,"value":true})", "write-bit station 1 address 0 (0x0000) value 1 kind \"\" mode 0"},
        {R"({"write":"word","station":1,"address":0,"value":1e3,"kind":null})",
         "write-word station 1 address 0 (0x0000) value 1000 kind \"\" mode 0"},
        {R"({"write":"word","station":1,"address":1e3,"value":1})", "address '1000.0" + kAddressRange},
        // Numbers beyond a double, named by their field (a field's inner values by the field).
        {R"({"write":"word","station":1,"address":0,"value":1e400})", "value 1e400 is out of range (beyond a double's 1.8e308)"},
        {R"({"id":1e400,"write":"word","station":1,"address":0,"value":1})", "id 1e400 is out of range (beyond a double's 1.8e308)"},
        {R"({"write":"word","station":-1E+999,"address":0,"value":1})", "station -1E+999 is out of range (beyond a double's 1.8e308)"},
        {R"({"write":"word","station":1,"address":0,"value":1)" + std::string(400, '0') + "}",
         "value 100000000000000000000000... (401 characters) is out of range (beyond a double's 1.8e308)"},
        {R"({"write":"word","station":1,"address":0,"value":1,"kind":{"deep":[2e308]}})", "kind 2e308 is out of range (beyond a double's 1.8e308)"},
        {"[1e400]", "the number 1e400 is out of range (beyond a double's 1.8e308)"},
    };
    const TargetWriteChecker plain(WriteTarget {"Test Driver A"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::string web;
        try {
            web = describeWrite(parseWebWrite(c.body, plain));
        } catch (const std::invalid_argument& e) {
            web = e.what();
        }
        ParsedWrite mqtt = parseWriteRequest(c.body, plain);
        EXPECT_EQ(web, c.outcome);
        EXPECT_EQ(ofParsed(mqtt.request, mqtt.error).outcome, c.outcome);
    }
}

}  // namespace
}  // namespace vxhost
