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

#include "platform/codepage.h"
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

// How an INI file's text is stored. The family's Windows programs write the ANSI code page
// (Windows-1252), Notepad's "Unicode" UTF-16 with a byte-order mark, other editors UTF-8 with or
// without one. A key written back keeps the file's own encoding.
enum class Codificacao { Utf8, Windows1252, Utf16Le, Utf16Be };

// One physical line of the file: its text in UTF-8, its own line ending, and its bytes as the
// file holds them, written back untouched unless the line itself changes.
struct Linha {
    std::string texto;
    std::string fim;    // "\r\n", "\n" or "" (last line without ending)
    std::string bruto;  // the line's bytes with its ending; empty for a line changed or added
};

struct Conteudo {
    Codificacao codificacao = Codificacao::Utf8;
    std::string marca;  // the byte-order mark, as found
    std::vector<Linha> linhas;
};

constexpr std::string_view MarcaUtf8 = "\xEF\xBB\xBF", MarcaUtf16Le = "\xFF\xFE",
                           MarcaUtf16Be = "\xFE\xFF";

bool lerTudo(const std::string& arquivo, std::string& tudo) {
    // A path from UTF-8 opens the file of that name on every system (UTF-16 on Windows).
    std::u8string u8(arquivo.begin(), arquivo.end());
    std::ifstream in(std::filesystem::path(u8), std::ios::binary);
    if (!in) return false;
    tudo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool comeca(const std::string& tudo, std::string_view marca) {
    return tudo.compare(0, marca.size(), marca) == 0;
}

// UTF-16 code units of `bytes` in the given order (a last odd byte is no unit).
std::u16string unidades(std::string_view bytes, bool bigEndian) {
    std::u16string u;
    u.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        u += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    return u;
}

std::string bytesUtf16(const std::u16string& u, bool bigEndian) {
    std::string r;
    r.reserve(u.size() * 2);
    for (char16_t c : u) {
        char alto = static_cast<char>(c >> 8), baixo = static_cast<char>(c & 0xFF);
        r += bigEndian ? alto : baixo;
        r += bigEndian ? baixo : alto;
    }
    return r;
}

// A changed or added line in the file's encoding; nullopt when its text cannot be written so
// (a character Windows-1252 lacks): the file is then left as it is.
std::optional<std::string> codificar(const Linha& l, Codificacao c) {
    try {
        switch (c) {
            case Codificacao::Utf8:
                return l.texto + l.fim;
            case Codificacao::Windows1252:
                return codepage::deUtf8(l.texto, codepage::CP1252) + l.fim;
            case Codificacao::Utf16Le:
            case Codificacao::Utf16Be:
                return bytesUtf16(codepage::utf8ParaUtf16(l.texto + l.fim),
                                  c == Codificacao::Utf16Be);
        }
    } catch (const codepage::ErroCodigoPagina&) {
    }
    return std::nullopt;
}

// Splits the file into lines and finds its encoding: a byte-order mark says it; without one,
// bytes that are not valid UTF-8 are Windows-1252.
Conteudo separarLinhas(const std::string& tudo) {
    Conteudo c;
    if (comeca(tudo, MarcaUtf8)) {
        c.marca = MarcaUtf8;
    } else if (comeca(tudo, MarcaUtf16Le)) {
        c.marca = MarcaUtf16Le;
        c.codificacao = Codificacao::Utf16Le;
    } else if (comeca(tudo, MarcaUtf16Be)) {
        c.marca = MarcaUtf16Be;
        c.codificacao = Codificacao::Utf16Be;
    } else if (!codepage::utf8Valido(tudo)) {
        c.codificacao = Codificacao::Windows1252;
    }
    const bool largo =
        c.codificacao == Codificacao::Utf16Le || c.codificacao == Codificacao::Utf16Be;
    const bool be = c.codificacao == Codificacao::Utf16Be;
    const size_t passo = largo ? 2 : 1;
    // The code unit at byte i.
    auto unidade = [&](size_t i) -> char16_t {
        if (!largo) return static_cast<unsigned char>(tudo[i]);
        auto a = static_cast<unsigned char>(tudo[i]), b = static_cast<unsigned char>(tudo[i + 1]);
        return static_cast<char16_t>(be ? (a << 8 | b) : (b << 8 | a));
    };
    auto decodificar = [&](size_t de, size_t ate) {
        std::string_view bytes(tudo.data() + de, ate - de);
        switch (c.codificacao) {
            case Codificacao::Windows1252:
                return codepage::paraUtf8(bytes, codepage::CP1252);
            case Codificacao::Utf16Le:
            case Codificacao::Utf16Be:
                return codepage::utf16ParaUtf8(unidades(bytes, be));
            case Codificacao::Utf8:
                break;
        }
        return std::string(bytes);
    };
    size_t i = c.marca.size();
    while (i < tudo.size()) {
        size_t n = i;
        while (n + passo <= tudo.size() && unidade(n) != u'\n') n += passo;
        Linha l;
        size_t fimTexto = n;
        if (n + passo <= tudo.size()) {
            l.fim = "\n";
            if (n >= i + passo && unidade(n - passo) == u'\r') {
                l.fim = "\r\n";
                fimTexto = n - passo;
            }
            n += passo;
        } else {
            n = tudo.size();  // a last odd byte of UTF-16 stays with the last line
            fimTexto = n;
        }
        l.texto = decodificar(i, fimTexto);
        l.bruto = tudo.substr(i, n - i);
        c.linhas.push_back(std::move(l));
        i = n;
    }
    return c;
}

bool lerLinhas(const std::string& arquivo, std::vector<Linha>& linhas) {
    std::string tudo;
    if (!lerTudo(arquivo, tudo)) return false;
    linhas = separarLinhas(tudo).linhas;
    return true;
}

// At most `n` characters of a UTF-8 text, never half of one.
std::string cortar(const std::string& s, size_t n) {
    size_t contados = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (contados++ == n) return s.substr(0, i);
    }
    return s;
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
    return cortar(valor, limite);
}

bool WritePrivateProfileString(const std::string& secao, const std::string& chave,
                               const std::string& valor, const std::string& arquivo) {
    if (arquivo.empty()) return false;
    std::string antes;
    bool existia = lerTudo(arquivo, antes);  // a missing file is created
    Conteudo c = separarLinhas(antes);
    std::vector<Linha>& linhas = c.linhas;
    std::string fimPadrao = "\r\n";
    if (!linhas.empty() && !linhas.front().fim.empty()) fimPadrao = linhas.front().fim;
    // The ending a line without one gets when another follows it; its own bytes stay.
    auto terminar = [&](Linha& l) {
        l.fim = fimPadrao;
        if (!l.bruto.empty()) l.bruto += codificar({"", fimPadrao, ""}, c.codificacao).value_or("");
    };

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
            std::string novo = linhas[i].texto.substr(0, eq + 1) + valor;
            if (novo != linhas[i].texto) {
                linhas[i].texto = novo;
                linhas[i].bruto.clear();
            }
            feito = true;
            break;
        }
    }
    if (!feito) {
        Linha nova{chave + "=" + valor, fimPadrao, ""};
        if (fimSecao) {
            if (*fimSecao > 0 && linhas[*fimSecao - 1].fim.empty()) terminar(linhas[*fimSecao - 1]);
            if (*fimSecao == linhas.size()) nova.fim = linhas.empty() ? fimPadrao : nova.fim;
            linhas.insert(linhas.begin() + static_cast<long>(*fimSecao), nova);
        } else {
            if (!linhas.empty() && linhas.back().fim.empty()) terminar(linhas.back());
            linhas.push_back({"[" + secao + "]", fimPadrao, ""});
            linhas.push_back(nova);
        }
    }
    std::string tudo = c.marca;
    for (const auto& l : linhas) {
        if (!l.bruto.empty()) {
            tudo += l.bruto;
            continue;
        }
        auto bytes = codificar(l, c.codificacao);
        if (!bytes) return false;
        tudo += *bytes;
    }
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
    if (size_t n = codepage::caracteres(inteiro); n > 127)
        raiseVb(vberr::PathNotFound, "O valor de [" + secao + "] " + chave + " em " + nome +
                                         " tem " + std::to_string(n) +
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

bool ArquivoExiste(const std::string& caminho, bool mostrarMensagem, std::string* motivo) {
    if (motivo) motivo->clear();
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
        if (motivo) *motivo = texto;
        ui::MsgBox(texto, ui::vbCritical, titulo);
        return false;
    }
    if (mostrarMensagem) {
        texto = "O arquivo " + nome + " não existe em:\r" + dir;
        if (motivo) *motivo = texto;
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
