#include "monitor/moni_loop.h"

int main(int argc, char** argv) { return MoniMain(argc, argv); }
