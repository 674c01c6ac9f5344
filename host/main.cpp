/*
 * Hands the command line to Kd5510dMain and exits with its status.
 */
#include "host/host_main.h"

int main(int argc, char** argv) { return kd5510::host::Kd5510dMain(argc, argv); }
