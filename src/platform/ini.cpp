#include "platform/ini.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/estado.h"
#include "platform/io.h"
#include "platform/sistema.h"
#include "platform/ui.h"
#include "platform/vb.h"

namespace tecora {

namespace {

// INI values lose blanks and tabs around them, as the platform's profile functions do.
std::string aparar(const std::string& s) { return Aparar(s, " \t"); }

bool iguaisSemCaixa(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// One physical line of the file with its own line ending kept.
struct Linha {
    std::string texto;
    std::string fim;  // "\r\n", "\n" or "" (last line without ending)
};

// Many Windows editors save INI files with a UTF-8 byte-order mark.
constexpr std::string_view MarcaUtf8 = "\xEF\xBB\xBF";

bool lerTudo(const std::string& arquivo, std::string& tudo) {
    // A path from UTF-8 opens the file of that name on every system (UTF-16 on Windows).
    std::u8string u8(arquivo.begin(), arquivo.end());
    std::ifstream in(std::filesystem::path(u8), std::ios::binary);
    if (!in) return false;
    tudo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Splits the file's bytes into lines; a leading byte-order mark goes into `marca` so that
// the first section is found and the mark is written back as it was.
void separarLinhas(const std::string& tudo, std::vector<Linha>& linhas, std::string& marca) {
    size_t i = 0;
    if (tudo.compare(0, MarcaUtf8.size(), MarcaUtf8) == 0) {
        marca = MarcaUtf8;
        i = MarcaUtf8.size();
    }
    while (i < tudo.size()) {
        size_t n = tudo.find('\n', i);
        Linha l;
        if (n == std::string::npos) {
            l.texto = tudo.substr(i);
            i = tudo.size();
        } else {
            l.texto = tudo.substr(i, n - i);
            l.fim = "\n";
            if (!l.texto.empty() && l.texto.back() == '\r') {
                l.texto.pop_back();
                l.fim = "\r\n";
            }
            i = n + 1;
        }
        linhas.push_back(std::move(l));
    }
}

bool lerLinhas(const std::string& arquivo, std::vector<Linha>& linhas) {
    std::string tudo, marca;
    if (!lerTudo(arquivo, tudo)) return false;
    separarLinhas(tudo, linhas, marca);
    return true;
}

// "[name]" -> name; nullopt when the line is no section header.
std::optional<std::string> secaoDe(const std::string& linha) {
    std::string t = aparar(linha);
    if (t.size() >= 2 && t.front() == '[') {
        size_t f = t.find(']');
        if (f != std::string::npos) return aparar(t.substr(1, f - 1));
    }
    return std::nullopt;
}

// Key and value of a "key=value" line; nullopt for comments and lines without "=".
std::optional<std::pair<std::string, std::string>> chaveDe(const std::string& linha) {
    std::string t = aparar(linha);
    if (t.empty() || t[0] == ';' || t[0] == '#') return std::nullopt;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return std::nullopt;
    return std::make_pair(aparar(t.substr(0, eq)), aparar(t.substr(eq + 1)));
}

int16_t ultimoResultado = 1;

struct Arquivo {
    std::FILE* f = nullptr;
};
std::array<Arquivo, 512> arquivos;

}  // namespace

std::string GetPrivateProfileString(const std::string& secao, const std::string& chave,
                                    const std::string& padrao, const std::string& arquivo,
                                    size_t limite) {
    std::vector<Linha> linhas;
    std::string valor = padrao;
    if (lerLinhas(arquivo, linhas)) {
        bool dentro = false;
        for (const auto& l : linhas) {
            if (auto s = secaoDe(l.texto)) {
                dentro = iguaisSemCaixa(*s, secao);
                continue;
            }
            if (!dentro) continue;
            if (auto kv = chaveDe(l.texto); kv && iguaisSemCaixa(kv->first, chave)) {
                valor = kv->second;
                // A value in matching quotes is returned without them, as Windows does.
                if (valor.size() >= 2 && (valor.front() == '"' || valor.front() == '\'') &&
                    valor.back() == valor.front())
                    valor = valor.substr(1, valor.size() - 2);
                break;
            }
        }
    }
    if (valor.size() > limite) valor.resize(limite);
    return valor;
}

bool WritePrivateProfileString(const std::string& secao, const std::string& chave,
                               const std::string& valor, const std::string& arquivo) {
    if (arquivo.empty()) return false;
    std::string antes, marca;
    bool existia = lerTudo(arquivo, antes);  // a missing file is created
    std::vector<Linha> linhas;
    separarLinhas(antes, linhas, marca);
    std::string fimPadrao = "\r\n";
    if (!linhas.empty() && !linhas.front().fim.empty()) fimPadrao = linhas.front().fim;

    bool dentro = false;
    std::optional<size_t> fimSecao;  // index after the last key line of the section
    bool feito = false;
    for (size_t i = 0; i < linhas.size(); ++i) {
        if (auto s = secaoDe(linhas[i].texto)) {
            dentro = iguaisSemCaixa(*s, secao);
            if (dentro) fimSecao = i + 1;
            continue;
        }
        if (!dentro) continue;
        if (!aparar(linhas[i].texto).empty()) fimSecao = i + 1;
        if (auto kv = chaveDe(linhas[i].texto); kv && iguaisSemCaixa(kv->first, chave)) {
            // Keep the key's own spelling and everything before "=".
            size_t eq = linhas[i].texto.find('=');
            linhas[i].texto = linhas[i].texto.substr(0, eq + 1) + valor;
            feito = true;
            break;
        }
    }
    if (!feito) {
        Linha nova{chave + "=" + valor, fimPadrao};
        if (fimSecao) {
            if (*fimSecao > 0 && linhas[*fimSecao - 1].fim.empty())
                linhas[*fimSecao - 1].fim = fimPadrao;
            if (*fimSecao == linhas.size()) nova.fim = linhas.empty() ? fimPadrao : nova.fim;
            linhas.insert(linhas.begin() + static_cast<long>(*fimSecao), nova);
        } else {
            if (!linhas.empty() && linhas.back().fim.empty()) linhas.back().fim = fimPadrao;
            linhas.push_back({"[" + secao + "]", fimPadrao});
            linhas.push_back(nova);
        }
    }
    std::string tudo = marca;
    for (const auto& l : linhas) tudo += l.texto + l.fim;
    // A value written again unchanged leaves the file alone: no new owner, mode or inode.
    if (existia && tudo == antes) return true;
    return GravarArquivoPreservando(arquivo, tudo);
}

#ifndef _WIN32
namespace {

bool gravarTudo(int fd, const std::string& conteudo) {
    size_t feito = 0;
    while (feito < conteudo.size()) {
        ssize_t n = ::pwrite(fd, conteudo.data() + feito, conteudo.size() - feito,
                             static_cast<off_t>(feito));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        feito += static_cast<size_t>(n);
    }
    return true;
}

// Overwrites the file itself: keeps its inode, so hard links, owner and mode stay as they are.
bool gravarNoLugar(const std::string& real, const std::string& conteudo) {
    int fd = ::open(real.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = gravarTudo(fd, conteudo) &&
              ::ftruncate(fd, static_cast<off_t>(conteudo.size())) == 0 && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Writes a complete copy beside the file and renames it over the original; nullopt when a
// copy cannot take the original's place with its owner and mode.
std::optional<bool> gravarPorCopia(const std::string& real, const struct stat* original,
                                   const std::string& conteudo) {
    size_t barra = real.rfind('/');
    std::string dir = barra == std::string::npos ? "" : real.substr(0, barra + 1);
    std::string nome = barra == std::string::npos ? real : real.substr(barra + 1);
    std::string tmp = dir + "." + nome + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return std::nullopt;
    auto desistir = [&](std::optional<bool> r) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return r;
    };
    if (original) {
        if ((original->st_uid != ::geteuid() || original->st_gid != ::getegid()) &&
            ::fchown(fd, original->st_uid, original->st_gid) != 0)
            return desistir(std::nullopt);
        if (::fchmod(fd, original->st_mode & 07777) != 0) return desistir(std::nullopt);
    } else {
        mode_t m = ::umask(0);
        ::umask(m);
        ::fchmod(fd, 0666 & ~m);
    }
    if (!gravarTudo(fd, conteudo) || ::fsync(fd) != 0) return desistir(false);
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (std::rename(tmp.c_str(), real.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool GravarArquivoPreservando(const std::string& arquivo, const std::string& conteudo) {
    // A symbolic link is followed: the file it names is the one that changes.
    std::string real = arquivo;
    if (char* r = ::realpath(arquivo.c_str(), nullptr)) {
        real = r;
        std::free(r);
    }
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0)
        return gravarPorCopia(real, nullptr, conteudo).value_or(false);
    if (!S_ISREG(st.st_mode)) return false;
    // A file with several names is written in place, or the other names would keep the old text.
    if (st.st_nlink > 1) return gravarNoLugar(real, conteudo);
    // Otherwise a complete copy is renamed over it, so a failure never leaves half a file; when
    // the copy cannot carry the original's owner (another user's file) or the folder takes no
    // new file, the file is written in place.
    if (auto r = gravarPorCopia(real, &st, conteudo)) return *r;
    return gravarNoLugar(real, conteudo);
}

// The existing file whose name matches without regard to case, as Windows would open it;
// the path as given when there is none or it exists as spelled.
std::string ResolverSemCaixa(const std::string& caminho) {
    struct stat st {};
    if (::stat(caminho.c_str(), &st) == 0) return caminho;
    size_t barra = caminho.rfind('/');
    std::string dir = barra == std::string::npos ? "" : caminho.substr(0, barra + 1);
    std::string nome = barra == std::string::npos ? caminho : caminho.substr(barra + 1);
    DIR* h = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!h) return caminho;
    std::string achado = caminho;
    while (dirent* e = ::readdir(h)) {
        if (iguaisSemCaixa(e->d_name, nome)) {
            achado = dir + e->d_name;
            break;
        }
    }
    ::closedir(h);
    return achado;
}
#endif

std::string ArquivoIni(const std::string& arquivo) {
    if (!aparar(arquivo).empty()) return ResolverSemCaixa(arquivo);
    std::string dir = DiretorioWindows();
    return dir.empty() ? "" : ResolverSemCaixa(dir + "Tecora.INI");
}

std::string LerIni(const std::string& secao, const std::string& chave,
                   const std::optional<std::string>& padrao, const std::string& arquivo) {
    std::string nome = ArquivoIni(arquivo);
    std::string valor = GetPrivateProfileString(secao, chave, padrao.value_or(""), nome, 127);
    if (padrao && aparar(*padrao) == aparar(valor)) GravarIni(secao, chave, *padrao, arquivo);
    return aparar(valor);
}

std::string LerIniCaminho(const std::string& secao, const std::string& chave,
                          const std::optional<std::string>& padrao, const std::string& arquivo) {
    std::string nome = ArquivoIni(arquivo);
    std::string inteiro =
        aparar(GetPrivateProfileString(secao, chave, padrao.value_or(""), nome, std::string::npos));
    // Cut at 127 characters, a path would name another file or folder, perhaps an existing one.
    if (inteiro.size() > 127)
        raiseVb(vberr::PathNotFound, "O valor de [" + secao + "] " + chave + " em " + nome +
                                         " tem " + std::to_string(inteiro.size()) +
                                         " caracteres; o máximo é 127");
    return LerIni(secao, chave, padrao, arquivo);
}

namespace {
bool iniSomenteLeitura = false;
}  // namespace

void ManterIniComoEsta(bool sim) { iniSomenteLeitura = sim; }

void GravarIni(const std::string& secao, const std::string& chave, const std::string& valor,
               const std::string& arquivo) {
    if (iniSomenteLeitura) {
        ultimoResultado = 0;
        return;
    }
    std::string nome = ArquivoIni(arquivo);
    // A user who never ran the program has no settings folder yet.
    if (aparar(arquivo).empty() && !nome.empty()) CriarDiretorio(DiretorioWindows());
    ultimoResultado = WritePrivateProfileString(secao, chave, valor, nome) ? 1 : 0;
    if (ultimoResultado == 0) {
        ui::MsgBox("Erro na gravação do arquivo " + (nome.empty() ? "Tecora.INI" : nome) + ".",
                   ui::vbExclamation);
        ui::DoEvents();
    }
}

int16_t ResultadoGravacaoIni() { return ultimoResultado; }

#ifndef _WIN32
std::string DiretorioWindows() {
    // XDG: a relative XDG_CONFIG_HOME is invalid and ignored.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return AcrescentaBarra(x);
    if (const char* h = std::getenv("HOME"); h && *h)
        return AcrescentaBarra(std::string(h) + "/.config");
    // Without HOME (a service, a bare container) the account's own home directory; never a
    // folder shared with other users.
    std::array<char, 4096> buf{};
    struct passwd pw {};
    struct passwd* r = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &r) == 0 && r && r->pw_dir &&
        r->pw_dir[0] == '/')
        return AcrescentaBarra(std::string(r->pw_dir) + "/.config");
    return "";
}
#endif

std::string AcrescentaBarra(const std::string& caminho) {
#ifdef _WIN32
    // Drive and UNC paths ("C:\dados", "\\servidor\dovane") go on with their own separator.
    if (!caminho.empty() && (caminho.back() == '/' || caminho.back() == '\\')) return caminho;
    std::string r = caminho;
    r += caminho.find('\\') != std::string::npos ? '\\' : '/';
    return r;
#else
    if (!caminho.empty() && caminho.back() == '/') return caminho;
    return caminho + "/";
#endif
}

std::string& MensagemCompartilhada() {
    static std::string m;
    return m;
}

namespace {

// The folder part (with its separator) and the name of a path.
void separar(const std::string& caminho, std::string& dir, std::string& nome) {
    size_t barra = caminho.find_last_of(sistema::kSeparadores);
    dir = barra == std::string::npos ? "" : caminho.substr(0, barra + 1);
    nome = barra == std::string::npos ? caminho : caminho.substr(barra + 1);
}

}  // namespace

bool ArquivoPresente(const std::string& caminho) {
    std::string dir, nome;
    separar(caminho, dir, nome);
    if (nome.empty() || caminho.find('\0') != std::string::npos) return false;
    return sistema::ProcurarArquivoSemCaixa(dir, nome) == 0;
}

bool ArquivoExiste(const std::string& caminho, bool mostrarMensagem) {
    const std::string titulo = "Erro na abertura do arquivo";
    std::string dir, nome;
    separar(caminho, dir, nome);
    int erro = 0;
    if (nome.empty() || caminho.find('\0') != std::string::npos) {
        erro = vberr::BadFileName;
    } else {
        int r = sistema::ProcurarArquivoSemCaixa(dir, nome);
        if (r == 0) return true;
        if (r > 0) erro = r;
    }
    std::string texto;
    if (erro != 0) {
        switch (erro) {
            case vberr::BadFileName:
                texto = "Nome de arquivo invalido !\r" + caminho;
                break;
            case vberr::PathNotFound:
                texto = "O diretório especificado não existe\r" + caminho;
                break;
            default:
                texto = std::to_string(erro) + "-" + descricaoVb(erro);
        }
        MensagemCompartilhada() = texto;
        ui::MsgBox(texto, ui::vbCritical, titulo);
        return false;
    }
    if (mostrarMensagem) {
        texto = "O arquivo " + nome + " não existe em:\r" + dir;
        MensagemCompartilhada() = texto;
        ui::MsgBox(texto, ui::vbCritical, titulo);
    }
    return false;
}

int FreeFile() {
    for (size_t i = 1; i < arquivos.size(); ++i)
        if (!arquivos[i].f) return static_cast<int>(i);
    raiseVb(67, "Too many files");
}

int AbrirArquivo(const std::string& caminho, int modo) {
    int n = FreeFile();
    const char* m = nullptr;
    switch (modo) {
        case ModoBinario:
            m = io::existe(caminho) ? "r+b" : "w+b";
            break;
        case ModoLeitura:
            m = "rb";
            break;
        case ModoGravacao:
            m = "wb";
            break;
        case ModoAcrescimo:
            m = "ab";
            break;
        default:
            return n;
    }
    std::FILE* f = sistema::AbrirFluxo(caminho, m);
    if (!f) {
        int e = errno;
        raiseVb(e == ENOENT    ? (modo == ModoLeitura ? vberr::FileNotFound : vberr::PathNotFound)
                : e == ENOTDIR ? vberr::PathNotFound
                : e == ENOSPC  ? vberr::DiskFull
                : e == EACCES || e == EROFS ? vberr::PermissionDenied
                                            : vberr::DeviceIo);
    }
    arquivos[static_cast<size_t>(n)].f = f;
    return n;
}

void FecharArquivo(int numero) {
    if (numero <= 0 || static_cast<size_t>(numero) >= arquivos.size()) return;
    if (arquivos[static_cast<size_t>(numero)].f) {
        std::fclose(arquivos[static_cast<size_t>(numero)].f);
        arquivos[static_cast<size_t>(numero)].f = nullptr;
    }
}

std::FILE* ArquivoAberto(int numero) {
    if (numero <= 0 || static_cast<size_t>(numero) >= arquivos.size()) return nullptr;
    return arquivos[static_cast<size_t>(numero)].f;
}

#ifndef _WIN32
namespace sistema {

int ProcurarArquivoSemCaixa(const std::string& dir, const std::string& nome) {
    std::string d = dir.empty() ? "." : dir;
    DIR* h = ::opendir(d.c_str());
    if (!h)
        return (errno == ENOENT || errno == ENOTDIR) ? vberr::PathNotFound
               : errno == EACCES                     ? vberr::PermissionDenied
                                                     : vberr::DeviceIo;
    bool achou = false;
    while (dirent* e = ::readdir(h)) {
        if (!iguaisSemCaixa(e->d_name, nome) || e->d_name[0] == '.') continue;
        struct stat st {};
        std::string completo = dir + e->d_name;
        if (::stat(completo.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            achou = true;
            break;
        }
    }
    ::closedir(h);
    return achou ? 0 : -1;
}

std::FILE* AbrirFluxo(const std::string& caminho, const char* modo) {
    return std::fopen(caminho.c_str(), modo);
}

}  // namespace sistema

std::string DiretorioPrograma() {
    std::array<char, PATH_MAX> buf{};
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "./";
    std::string p(buf.data(), static_cast<size_t>(n));
    return p.substr(0, p.rfind('/') + 1);
}

std::string NomeMaquina() {
    std::array<char, 256> buf{};
    if (::gethostname(buf.data(), buf.size() - 1) != 0) return "";
    return buf.data();
}
#endif

}  // namespace tecora
