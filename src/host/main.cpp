#include "host/command_line.h"

int main(int argc, char** argv) { KtrMain(argc, argv); }
