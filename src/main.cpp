#include "startup/sub_main.h"

int main(int argc, char** argv) { return tecora::Sub_Main(argc, argv); }
