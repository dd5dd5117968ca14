// urlagent: serves requests of the viewer and other programs (see docs/urlagent.md).
#include "program/agent_program.h"

int main(int argc, char **argv) { return tb::urlagent::run_agent(argc, argv); }
