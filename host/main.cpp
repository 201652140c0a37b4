// vxhost: a host runtime for the communication driver plug-ins.
#include "cli.h"

int main(int argc, char** argv) { return vxhost::runCli(argc, argv); }
