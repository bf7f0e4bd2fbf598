#include "platform/ini.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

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
    std::ifstream in(arquivo, std::ios::binary);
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

// Creates the settings folder and any missing parent with mode 0700, as the XDG convention asks.
void criarPastaConfiguracao(const std::string& dir) {
    std::string parcial;
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            parcial = dir.substr(0, i);
            if (::mkdir(parcial.c_str(), 0700) != 0 && errno != EEXIST) return;
        }
    }
}

}  // namespace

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
    if (aparar(arquivo).empty() && !nome.empty()) criarPastaConfiguracao(DiretorioWindows());
    ultimoResultado = WritePrivateProfileString(secao, chave, valor, nome) ? 1 : 0;
    if (ultimoResultado == 0) {
        ui::MsgBox("Erro na gravação do arquivo " + (nome.empty() ? "Tecora.INI" : nome) + ".",
                   ui::vbExclamation);
        ui::DoEvents();
    }
}

int16_t ResultadoGravacaoIni() { return ultimoResultado; }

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

std::string AcrescentaBarra(const std::string& caminho) {
    if (!caminho.empty() && caminho.back() == '/') return caminho;
    return caminho + "/";
}

std::string& MensagemCompartilhada() {
    static std::string m;
    return m;
}

bool ArquivoExiste(const std::string& caminho, bool mostrarMensagem) {
    const std::string titulo = "Erro na abertura do arquivo";
    size_t barra = caminho.rfind('/');
    std::string dir = barra == std::string::npos ? "" : caminho.substr(0, barra + 1);
    std::string nome = barra == std::string::npos ? caminho : caminho.substr(barra + 1);
    int erro = 0;
    if (nome.empty() || caminho.find('\0') != std::string::npos) {
        erro = vberr::BadFileName;
    } else {
        std::string d = dir.empty() ? "." : dir;
        DIR* h = ::opendir(d.c_str());
        if (!h) {
            erro = (errno == ENOENT || errno == ENOTDIR) ? vberr::PathNotFound
                   : errno == EACCES                     ? vberr::PermissionDenied
                                                         : vberr::DeviceIo;
        } else {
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
            if (achou) return true;
        }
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
            m = ::access(caminho.c_str(), F_OK) == 0 ? "r+b" : "w+b";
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
    std::FILE* f = std::fopen(caminho.c_str(), m);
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

}  // namespace tecora
