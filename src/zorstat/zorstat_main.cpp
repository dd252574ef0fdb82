#include "zorstat/stat_tool.h"

int main(int argc, char** argv) { return StatMain(argc, argv); }
