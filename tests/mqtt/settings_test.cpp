// The [mqtt] section: what it takes, what it refuses (with the line), and
// where the password comes from.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config.h"
#include "faces.h"
#include "mqtt_settings.h"

namespace vxhost {
namespace {

const std::string kPorts = "[port A]\nplugin = a.so\nline = /dev/null 9600 8N1\nno = 1\n"   // lines 1-4
                           "[port B]\nplugin = a.so\nline = /dev/zero 9600 8N1\nno = 2\n";  // lines 5-8

// The file as the core hands it to the MQTT face's module.
FaceInput inputOf(const std::string& text) {
    return faceInput(parseConfig(text, "p.conf"), "check", *findFaceRow("mqtt"));
}

std::optional<MqttSettings> settingsOf(const std::string& section) {
    return mqttSettings(inputOf(kPorts + "[mqtt]\n" + section));  // [mqtt] is line 9
}

TEST(MqttSettings, AFullSectionIsTaken) {
    auto s = settingsOf(
        "broker = ssl://broker.local:8883\nclient_id = gw3\nuser = vx\npassword_env = VX_PW\nca_file = /etc/ca.pem\n"
        "cert_file = /etc/c.pem\nkey_file = /etc/k.pem\nprefix = plant/line3\nqos = 0\nkeep_alive = 10\n"
        "values = topics\nrecords = each\nbatch_format = lines\nbuffer = 500\nwrites = A, B\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->broker, "ssl://broker.local:8883");
    EXPECT_TRUE(s->tls());
    EXPECT_EQ(s->clientId, "gw3");
    EXPECT_EQ(s->user, "vx");
    EXPECT_EQ(s->passwordEnv, "VX_PW");
    EXPECT_EQ(s->caFile, "/etc/ca.pem");
    EXPECT_EQ(s->certFile, "/etc/c.pem");
    EXPECT_EQ(s->keyFile, "/etc/k.pem");
    EXPECT_EQ(s->prefix, "plant/line3");
    EXPECT_EQ(s->qos, 0);
    EXPECT_EQ(s->keepAlive, 10);
    EXPECT_EQ(s->values, MqttValues::Topics);
    EXPECT_EQ(s->records, MqttRecords::Each);
    EXPECT_EQ(s->batchForm, MqttBatchForm::Lines);
    EXPECT_EQ(s->buffer, 500u);
    EXPECT_EQ(s->address().host, "broker.local");
    EXPECT_EQ(s->address().port, 8883);
    EXPECT_TRUE(s->writesEnabled("A"));
    EXPECT_TRUE(s->writesEnabled("B"));
}

TEST(MqttSettings, DefaultsAndNoSection) {
    EXPECT_FALSE(mqttSettings(inputOf(kPorts)));
    auto s = settingsOf("broker = tcp://localhost:1883\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->prefix, "vxhost");
    EXPECT_EQ(s->qos, 1);
    EXPECT_EQ(s->values, MqttValues::Record);
    EXPECT_EQ(s->records, MqttRecords::Batch);
    EXPECT_EQ(s->batchForm, MqttBatchForm::Array);
    EXPECT_EQ(s->address().port, 1883);
    EXPECT_FALSE(s->writesEnabled("A"));  // writes are off unless named
    auto v6 = settingsOf("broker = ssl://[::1]:9883\n");
    EXPECT_EQ(v6->address().host, "::1");
    EXPECT_EQ(v6->address().port, 9883);
    EXPECT_EQ(settingsOf("broker = tcp://gw\n")->address().port, 1883);
}

TEST(MqttSettings, FaultsNameTheirLine) {
    struct Case {
        std::string section;
        int line;
        std::string reason;
    };
    const Case cases[] = {
        {"user = x\n", 9, "[mqtt] has no 'broker' key"},
        {"broker = tcp://h:1\npassword = hunter2\n", 11, "the password is not written in the port file"},
        {"broker = tcp://h:1\nqos = 2\n", 11, "value of 'qos' must be a whole number between 0 and 1, got '2'"},
        {"broker = tcp://h:1\nbuffer = 0\n", 11, "value of 'buffer' must be a whole number between 1"},
        {"broker = tcp://h:1\nkeep_alive = x\n", 11, "value of 'keep_alive'"},
        {"broker = tcp://h:1\nvalues = all\n", 11, "value of 'values' must be 'record', 'topics', 'cells' or 'topics+cells'"},
        {"broker = tcp://h:1\nbrokr = x\n", 11, "unknown key 'brokr' in [mqtt] (keys: broker, client_id"},
        {"broker = http://h:1\n", 10, "must be tcp://HOST:PORT or ssl://HOST:PORT"},
        {"broker = tcp://\n", 10, "names no host"},
        {"broker = tcp://:1883\n", 10, "names no host"},
        {"broker = tcp://h:x\n", 10, "the port of broker 'tcp://h:x' must be a number between 1 and 65535"},
        {"broker = tcp://h:70000\n", 10, "must be a number between 1 and 65535"},
        {"broker = tcp://h:\n", 10, "must be a number between 1 and 65535"},
        {"broker = tcp://h/x:1\n", 10, "must be tcp://HOST:PORT"},
        {"broker = tcp://h:1\nrecords = all\n", 11, "value of 'records' must be 'batch' or 'each'"},
        {"broker = tcp://h:1\nbatch_format = json\n", 11, "value of 'batch_format' must be 'array' or 'lines', got 'json'"},
        {"broker = tcp://h:1\nprefix = plant/#\n", 11, "prefix 'plant/#' must be a topic without '+' or '#'"},
        {"broker = tcp://h:1\nprefix = /plant\n", 11, "neither starts nor ends with '/'"},
        {"broker = tcp://h:1\nca_file = /ca.pem\n", 11, "ca_file needs an ssl:// broker"},
        {"broker = ssl://h:1\nkey_file = /k.pem\n", 11, "key_file needs cert_file"},
        {"broker = tcp://h:1\npassword_file = /f\npassword_env = V\n", 12, "either by 'password_file' or by 'password_env'"},
        {"broker = tcp://h:1\nwrites = A C\n", 11, "writes names port 'C', which the file does not have"},
        {"broker = tcp://h:1\nbroker = tcp://h:2\n", 11, "key 'broker' given twice (first at line 10)"},
        // Every topic must fit in MQTT's 65535 bytes, those of each port too, and be UTF-8.
        {"broker = tcp://h:1\nprefix = " + std::string(70000, 'p') + "\n", 11,
         "prefix is 70000 bytes long: a topic holds at most 65535 bytes, which leaves the prefix 65516"},
        {"broker = tcp://h:1\nprefix = " + std::string(65515, 'p') + "\n", 11,
         "prefix is 65515 bytes long: a topic holds at most 65535 bytes, which leaves the prefix 65514 with port 'A'"},
        {"broker = tcp://h:1\nprefix = plant/\xff\n", 11, "prefix is not UTF-8 text, which a topic is"},
        // The system's own files are no password files.
        {"broker = tcp://h:1\npassword_file = /proc/self/environ\n", 11,
         "password_file '/proc/self/environ' is under /proc (as /proc/" + std::to_string(::getpid()) +
             "/environ), where the system keeps its own files: name a file that holds only the password"},
        {"broker = tcp://h:1\npassword_file = /sys/../sys/kernel/none\n", 11,
         "password_file '/sys/../sys/kernel/none' is under /sys (as /sys/kernel/none)"},
        {"broker = tcp://h:1\npassword_file = /proc\n", 11, "password_file '/proc' is under /proc, where"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        try {
            settingsOf(c.section);
            ADD_FAILURE() << "accepted";
        } catch (const FaceError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
            EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos);
        }
    }
}

// The prefix at its longest for the file's ports is taken, and so is a file
// whose name only begins like /proc's.
TEST(MqttSettings, TheLongestPrefixAndANameLikeASystemFolderAreTaken) {
    auto s = settingsOf("broker = tcp://h:1\nprefix = " + std::string(maxMqttPrefix("A"), 'p') +
                        "\npassword_file = /procedures/mqtt.secret\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->prefix.size(), 65514u);
    MqttSettings demo;
    demo.broker = "tcp://h:1";
    demo.prefix = std::string(maxMqttPrefix("satec"), 'p');
    demo.writePorts = {"satec"};
    EXPECT_NO_THROW(checkMqttSettings(demo));
    demo.writePorts = {"satec-2"};
    EXPECT_THROW(checkMqttSettings(demo), MqttSettingsError);
}

// A password file under /proc or /sys is refused when it is read too,
// whatever name led there; one that others may read is warned of, at the
// line that names it.
TEST(MqttSettings, APasswordFileIsASecretOfItsOwn) {
    auto dir = std::filesystem::temp_directory_path() / ("vxhost-mqtt-pwp-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink("/proc/self/environ", dir / "link");
    for (std::string file : {std::string("/proc/self/environ"), (dir / "link").string()}) {
        MqttSettings s;
        s.passwordFile = file;
        try {
            mqttPassword(s);
            ADD_FAILURE() << file << " was read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "the password file " + file + " is under /proc or /sys, where the system keeps its own files");
        }
    }
    try {
        settingsOf("broker = tcp://h:1\npassword_file = " + (dir / "link").string() + "\n");
        ADD_FAILURE() << "the link was taken";
    } catch (const FaceError& e) {
        EXPECT_NE(e.reason().find("' is under /proc (as /proc/"), std::string::npos) << e.reason();
    }

    auto file = dir / "secret";
    std::ofstream(file) << "s3cret\n";
    struct Case {
        std::filesystem::perms mode;
        std::string warning;
    };
    const std::string lead = "the password file " + file.string() + " can be read by ";
    const std::string advice = "): let only the user vxhost runs as read it (chmod 600)";
    const Case cases[] = {
        {std::filesystem::perms(0644), lead + "every user (mode 0644" + advice},
        {std::filesystem::perms(0640), lead + "its group (mode 0640" + advice},
        {std::filesystem::perms(0604), lead + "every user (mode 0604" + advice},
        {std::filesystem::perms(0600), ""},
        {std::filesystem::perms(0400), ""},
    };
    const std::string section = "broker = tcp://h:1\nuser = vx\npassword_file = " + file.string() + "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        std::filesystem::permissions(file, c.mode);
        MqttSettings s;
        s.passwordFile = file.string();
        std::string warning = "left over";
        EXPECT_EQ(mqttPassword(s, &warning), "s3cret");
        EXPECT_EQ(warning, c.warning);
        std::vector<FaceWarning> warnings = mqttWarnings(inputOf(kPorts + "[mqtt]\n" + section).section);
        ASSERT_EQ(warnings.size(), c.warning.empty() ? 0u : 1u);
        if (!warnings.empty()) {
            EXPECT_EQ(warnings[0].line, 12);
            EXPECT_EQ(warnings[0].text, c.warning);
        }
    }
    EXPECT_TRUE(mqttWarnings(inputOf(kPorts).section).empty());
    std::filesystem::remove_all(dir);
}

TEST(MqttSettings, ASecondSectionIsRefused) {
    EXPECT_THROW(parseConfig(kPorts + "[mqtt]\nbroker = tcp://h:1\n[mqtt]\n", "p.conf"), ConfigError);
}

TEST(MqttSettings, ThePasswordComesFromItsFileOrVariable) {
    auto file = std::filesystem::temp_directory_path() / ("vxhost-mqtt-pw-" + std::to_string(::getpid()));
    std::ofstream(file) << "s3cret\r\nsecond line\n";
    MqttSettings s;
    s.passwordFile = file.string();
    EXPECT_EQ(mqttPassword(s), "s3cret");
    std::filesystem::remove(file);
    try {
        mqttPassword(s);
        ADD_FAILURE() << "a missing file was read";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read the password file " + file.string() + ": No such file or directory");
    }

    MqttSettings env;
    env.passwordEnv = "VXHOST_MQTT_TEST_PASSWORD";
    ::unsetenv(env.passwordEnv.c_str());
    EXPECT_THROW(mqttPassword(env), std::runtime_error);
    ::setenv(env.passwordEnv.c_str(), "from-env", 1);
    EXPECT_EQ(mqttPassword(env), "from-env");
    ::unsetenv(env.passwordEnv.c_str());

    EXPECT_EQ(mqttPassword(MqttSettings {}), "");
}

// Only a small regular file is read: a device, a FIFO (which would block for
// ever) or a directory is refused at once, and so is a file past the bound.
TEST(MqttSettings, OnlyASmallRegularFileIsReadAsThePasswordFile) {
    auto dir = std::filesystem::temp_directory_path() / ("vxhost-mqtt-pwf-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::ofstream(dir / "big") << std::string(kMaxPasswordFile + 1, 'x');
    std::ofstream(dir / "limit") << std::string(kMaxPasswordFile, 'y');
    struct Case {
        std::filesystem::path file;
        std::string error;
    };
    const Case cases[] = {
        {"/dev/zero", "the password file /dev/zero is not a regular file"},
        {dir / "fifo", "the password file " + (dir / "fifo").string() + " is not a regular file"},
        {dir, "the password file " + dir.string() + " is not a regular file"},
        {dir / "big", "the password file " + (dir / "big").string() + " is longer than 4096 bytes"},
    };
    for (const Case& c : cases) {
        MqttSettings s;
        s.passwordFile = c.file.string();
        try {
            mqttPassword(s);
            ADD_FAILURE() << c.file << " was read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    MqttSettings limit;
    limit.passwordFile = (dir / "limit").string();
    EXPECT_EQ(mqttPassword(limit), std::string(kMaxPasswordFile, 'y'));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vxhost
