#include "supervise/agent_process.h"

int main() { return SuperviseMain(); }
