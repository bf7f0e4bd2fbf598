#include "platform/instancia.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace tecora {

std::string ArquivoTravaInstancia(const std::string& nome) {
    std::string exe = nome;
    if (exe.empty()) {
        std::array<char, PATH_MAX> buf{};
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
        exe = n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : "tecora";
    }
    std::string dir = "/tmp";
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) dir = r;
    std::ostringstream s;
    s << dir << "/tecora-" << std::hex << std::hash<std::string>{}(exe) << ".lock";
    return s.str();
}

bool AdquirirInstancia(const std::string& nome) {
    std::string arq = ArquivoTravaInstancia(nome);
    int fd = ::open(arq.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;  // no place for the lock: do not refuse to run
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // the descriptor stays open for the life of the process
}

}  // namespace tecora
