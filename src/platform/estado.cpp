#include "platform/estado.h"

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>

#include "platform/ambiente.h"
#include "platform/ini.h"
#include "platform/io.h"

namespace tecora {

#ifndef _WIN32
std::string DiretorioEstado() {
    // XDG: a relative XDG_STATE_HOME is invalid and ignored.
    if (auto x = VariavelAmbiente("XDG_STATE_HOME"); x && (*x)[0] == '/')
        return AcrescentaBarra(*x) + "tecora/";
    if (auto h = VariavelAmbiente("HOME")) return AcrescentaBarra(*h) + ".local/state/tecora/";
    std::array<char, 4096> buf{};
    struct passwd pw {};
    struct passwd* r = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &r) == 0 && r && r->pw_dir &&
        r->pw_dir[0] == '/')
        return AcrescentaBarra(r->pw_dir) + ".local/state/tecora/";
    return "";
}

bool CriarDiretorio(const std::string& dir) {
    if (dir.empty()) return false;
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            std::string parcial = dir.substr(0, i);
            if (::mkdir(parcial.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
#endif

std::string CaminhoImportLog(const std::string& dirPrograma) {
    std::string programa = AcrescentaBarra(dirPrograma);
    // A missing folder is not made here: only the program's own folder counts.
    if (io::existe(programa) && io::diretorioGravavel(programa)) return programa + "Import.log";
    std::string estado = DiretorioEstado();
    // Without a state folder the old place stands, and the write reports why it failed.
    if (!CriarDiretorio(estado)) return programa + "Import.log";
    return estado + "Import.log";
}

std::string CaminhoImportLog() { return CaminhoImportLog(DiretorioPrograma()); }

}  // namespace tecora
