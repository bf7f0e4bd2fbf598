#include "platform/ini.h"

#include <dirent.h>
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

std::string aparar(const std::string& s) {
    const char* ws = " \t";
    size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

bool iguaisSemCaixa(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// One physical line of the file with its own line ending kept.
struct Linha {
    std::string texto;
    std::string fim;  // "\r\n", "\n" or "" (last line without ending)
};

bool lerLinhas(const std::string& arquivo, std::vector<Linha>& linhas) {
    std::ifstream in(arquivo, std::ios::binary);
    if (!in) return false;
    std::string tudo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t i = 0;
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
    std::vector<Linha> linhas;
    lerLinhas(arquivo, linhas);  // a missing file is created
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
    std::string tudo;
    for (const auto& l : linhas) tudo += l.texto + l.fim;
    // Write to a temporary file and rename, so a failure never leaves a half-written INI.
    std::string tmp = arquivo + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << tudo;
        out.flush();
        if (!out) {
            out.close();
            std::remove(tmp.c_str());
            return false;
        }
    }
    struct stat st {};
    if (::stat(arquivo.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);
    if (std::rename(tmp.c_str(), arquivo.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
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
    return ResolverSemCaixa(DiretorioWindows() + "Tecora.INI");
}

std::string LerIni(const std::string& secao, const std::string& chave,
                   const std::optional<std::string>& padrao, const std::string& arquivo) {
    std::string nome = ArquivoIni(arquivo);
    std::string valor = GetPrivateProfileString(secao, chave, padrao.value_or(""), nome, 127);
    if (padrao && aparar(*padrao) == aparar(valor)) GravarIni(secao, chave, *padrao, arquivo);
    return aparar(valor);
}

void GravarIni(const std::string& secao, const std::string& chave, const std::string& valor,
               const std::string& arquivo) {
    std::string nome = ArquivoIni(arquivo);
    ultimoResultado = WritePrivateProfileString(secao, chave, valor, nome) ? 1 : 0;
    if (ultimoResultado == 0) {
        ui::MsgBox("Erro na gravação do arquivo " + nome + ".", ui::vbExclamation);
        ui::DoEvents();
    }
}

int16_t ResultadoGravacaoIni() { return ultimoResultado; }

std::string DiretorioWindows() {
    std::string d;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
        d = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        d = std::string(h) + "/.config";
    } else {
        d = "/tmp";
    }
    return AcrescentaBarra(d);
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
                   : errno == EACCES                    ? vberr::PermissionDenied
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
