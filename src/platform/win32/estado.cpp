#include "platform/estado.h"

#include "platform/ini.h"
#include "platform/win32/utf16.h"

namespace tecora {

namespace {

std::string pastaConhecida(REFKNOWNFOLDERID id) {
    PWSTR p = nullptr;
    std::string r;
    if (::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &p) == S_OK && p)
        r = win32::estreito(p, std::wcslen(p));
    ::CoTaskMemFree(p);
    return r;
}

}  // namespace

// The machine's own, not roaming, application data: a log belongs to the computer it ran on.
std::string DiretorioEstado() {
    std::string base = pastaConhecida(FOLDERID_LocalAppData);
    if (base.empty()) return "";
    return AcrescentaBarra(AcrescentaBarra(base) + "Tecora");
}

bool CriarDiretorio(const std::string& dir) {
    if (dir.empty()) return false;
    // Parents first; a drive ("C:") or a UNC share ("\\servidor\dovane") is never created.
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/' || dir[i] == '\\') {
            std::string parcial = dir.substr(0, i);
            if (parcial.size() <= 2 || parcial.back() == ':') continue;
            ::CreateDirectoryW(win32::amplo(parcial).c_str(), nullptr);
        }
    }
    DWORD a = ::GetFileAttributesW(win32::amplo(dir).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace tecora
