// libFuzzer target for the .dbf, .dbt and .ntx readers.
#include <stdlib.h>

#include "alvo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
    static std::string dir = [] {
        std::string m = "/tmp/tecora-fuzz-XXXXXX";
        if (!mkdtemp(m.data())) abort();
        return m + "/";
    }();
    tecora::fuzz::exercita(dados, n, dir);
    return 0;
}
