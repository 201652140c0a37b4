// A libmodbus RTU master: N reads of COUNT holding registers from START at
// slave 1 on a serial line, every value checked against the slave's image
// ((k * 31 + 7) & 0xFFFF, the vxmodbus-slave default).  Prints the polls done.
//
//   vxbench_modbus_master <tty> <polls> [start] [count]
#include <modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vxbench_modbus_master <tty> <polls> [start] [count]\n");
        return 2;
    }
    int polls = std::atoi(argv[2]);
    int start = argc > 3 ? std::atoi(argv[3]) : 256;
    int count = argc > 4 ? std::atoi(argv[4]) : 53;
    modbus_t* ctx = modbus_new_rtu(argv[1], 9600, 'N', 8, 1);
    if (ctx == nullptr || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "vxbench_modbus_master: cannot open %s\n", argv[1]);
        return 1;
    }
    modbus_set_slave(ctx, 1);
    std::vector<uint16_t> regs(static_cast<size_t>(count));
    int done = 0, wrong = 0;
    for (int k = 0; k < polls; ++k) {
        if (modbus_read_registers(ctx, start, count, regs.data()) != count) continue;
        ++done;
        for (int j = 0; j < count; ++j)
            if (regs[static_cast<size_t>(j)] != (((start + j) * 31 + 7) & 0xFFFF)) ++wrong;
    }
    modbus_close(ctx);
    modbus_free(ctx);
    std::printf("%d %d\n", done, wrong);
    return wrong == 0 && done == polls ? 0 : 1;
}
