// vxmodbus-slave: an independent Modbus RTU slave built on libmodbus, on a pseudo-terminal.
//   vxmodbus-slave [--station N] [--registers START:COUNT] [--set ADDR=VALUE]...
// libmodbus opens a tty path itself, so two pty pairs are bridged: libmodbus serves the
// slave side of the first pair, the host opens the slave side of the second (printed as
// "PTY <path>"), and a thread copies bytes between the two master sides. Holding register
// k starts as (k * 31 + 7) & 0xFFFF. Runs until SIGINT or SIGTERM.
#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "pty_pair.h"

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

bool writeAll(int fd, const unsigned char* data, ssize_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, static_cast<std::size_t>(n));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= w;
    }
    return true;
}

// Copies bytes both ways between two pty master sides, for the life of the process.
void bridge(int a, int b) {
    unsigned char buf[1024];
    for (;;) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n > 0) writeAll(p[1 - i].fd, buf, n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) usleep(20'000);  // other side closed for now
        }
    }
}

struct RegisterSetting {
    unsigned address;
    unsigned value;
};

unsigned parseNumber(const std::string& text, unsigned max, const char* what) {
    std::size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(text, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty() || v > max) throw std::invalid_argument(std::string("bad ") + what + ": " + text);
    return static_cast<unsigned>(v);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"vxmodbus-slave: a Modbus RTU slave (libmodbus) on a pseudo-terminal"};
    int station = 1;
    std::string registers = "0:4096";
    std::vector<std::string> sets;
    app.add_option("--station", station, "slave address")->check(CLI::Range(1, 247))->capture_default_str();
    app.add_option("--registers", registers, "holding registers START:COUNT")->capture_default_str();
    app.add_option("--set", sets, "set register ADDR to VALUE (repeatable)");
    CLI11_PARSE(app, argc, argv);

    try {
        std::size_t colon = registers.find(':');
        if (colon == std::string::npos) throw std::invalid_argument("--registers wants START:COUNT");
        unsigned start = parseNumber(registers.substr(0, colon), 0xFFFF, "register start");
        unsigned count = parseNumber(registers.substr(colon + 1), 0x10000, "register count");
        if (count == 0 || start + count > 0x10000) throw std::invalid_argument("register range outside 0..65535");
        std::vector<RegisterSetting> settings;
        for (const std::string& s : sets) {
            std::size_t eq = s.find('=');
            if (eq == std::string::npos) throw std::invalid_argument("--set wants ADDR=VALUE: " + s);
            unsigned a = parseNumber(s.substr(0, eq), 0xFFFF, "register address");
            unsigned v = parseNumber(s.substr(eq + 1), 0xFFFF, "register value");
            if (a < start || a >= start + count) throw std::invalid_argument("--set address outside the registers: " + s);
            settings.push_back({a, v});
        }

        // Each pair's slave side held open, so that its master never sees EIO.
        vxsim::PtyPair inner = vxsim::PtyPair::open({.nonBlocking = false, .holdSlave = true});  // libmodbus side
        vxsim::PtyPair outer = vxsim::PtyPair::open({.nonBlocking = false, .holdSlave = true});  // host side

        modbus_t* ctx = modbus_new_rtu(inner.path().c_str(), 9600, 'N', 8, 1);
        if (!ctx) fail("modbus_new_rtu");
        modbus_set_slave(ctx, station);
        if (modbus_connect(ctx) != 0) throw std::runtime_error(std::string("modbus_connect: ") + modbus_strerror(errno));
        modbus_mapping_t* map = modbus_mapping_new_start_address(0, 0, 0, 0, start, count, 0, 0);
        if (!map) throw std::runtime_error(std::string("modbus_mapping_new: ") + modbus_strerror(errno));
        for (unsigned k = 0; k < count; ++k) map->tab_registers[k] = static_cast<std::uint16_t>(((start + k) * 31 + 7) & 0xFFFF);
        for (const RegisterSetting& s : settings) map->tab_registers[s.address - start] = static_cast<std::uint16_t>(s.value);

        std::thread(bridge, inner.master(), outer.master()).detach();

        std::printf("PTY %s\n", outer.path().c_str());
        std::fflush(stdout);

        // SIGINT and SIGTERM keep their default action: the process ends where it waits.
        std::vector<std::uint8_t> query(MODBUS_RTU_MAX_ADU_LENGTH);
        for (;;) {
            int rc = modbus_receive(ctx, query.data());
            if (rc > 0) {
                modbus_reply(ctx, query.data(), rc, map);
            } else if (rc < 0 && errno != EMBBADCRC && errno != EMBBADDATA && errno != ETIMEDOUT && errno != EINTR) {
                usleep(10'000);
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "vxmodbus-slave: " << e.what() << std::endl;
        return 1;
    }
}
