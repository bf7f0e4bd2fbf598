/*
 * Prepares the console, then gives Sub_Main the UTF-8 arguments as a C-style argv.
 */
#include <string>
#include <vector>

#include "platform/ambiente.h"
#include "platform/console.h"
#include "startup/sub_main.h"

int main(int argc, char** argv) {
    tecora::PrepararConsole();
    std::vector<std::string> args = tecora::ArgumentosPrograma(argc, argv);
    std::vector<char*> ptrs;
    for (auto& a : args) ptrs.push_back(a.data());
    // argv[argc] must be null; the pointers stay valid because args outlives the call.
    ptrs.push_back(nullptr);
    return tecora::Sub_Main(static_cast<int>(args.size()), ptrs.data());
}
