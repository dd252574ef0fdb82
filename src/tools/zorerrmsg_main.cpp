// zorerrmsg: prints the catalogue entry of a message number.
#include "tools/zorerrmsg_catalogue.h"

int main(int argc, char** argv) { return ErrMsgMain(argc, argv); }
