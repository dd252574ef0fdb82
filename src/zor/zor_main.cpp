/*
 * Hands the arguments to ZorMain and returns its result as exit status.
 */
#include "zor/zor_command.h"

int main(int argc, char** argv) { return ZorMain(argc, argv); }
