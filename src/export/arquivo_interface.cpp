#include "export/arquivo_interface.h"

#include <cerrno>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "db/banco.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "export/acon_comum.h"
#include "platform/codepage.h"
#include "platform/io.h"
#include "platform/ponto_teste.h"

#ifdef _WIN32
#include <process.h>
#define tecora_getpid _getpid
#else
#include <unistd.h>
#define tecora_getpid getpid
#endif

namespace tecora::acon {

namespace {

// The records live in a table every installation has, under an integration name of our own:
// the receivables job reads the first row of "ACON2000" whatever its field.
const std::string IntegracaoArquivos = "TECORA";
const std::string CampoArquivo = "ARQUIVO ";
constexpr size_t LarguraValor = 250;  // CONFIGINTEGRACAO.VALOR
constexpr int NomesTentados = 3600;   // an hour of seconds

// Lets the interruption tests stop a run at each step of the end of a file job.
void ponto(const char* nome, const std::string& detalhe) {
    PontoDeTeste("TECORA_TESTE_PAUSA_ARQUIVO", nome, detalhe);
}

std::string novoToken() {
    std::random_device rd;
    std::mt19937_64 g((uint64_t(rd()) << 32) ^ rd() ^
                      uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (uint64_t(tecora_getpid()) << 17));
    static const char hex[] = "0123456789abcdef";
    uint64_t v = g();
    std::string t(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) t[size_t(i)] = hex[v & 15];
    return t;
}

std::string onde(Execucao& ex, const std::string& token) {
    return " WHERE INTEGRACAO = " + Aspas(ex, IntegracaoArquivos) +
           " AND CAMPO = " + Aspas(ex, CampoArquivo + token);
}

// "<state>|<name>|<folder>"; the folder is left out when it does not fit, and the run's own
// output folder is then looked in.
std::string valorRegistro(char estado, const std::string& nome, const std::string& diretorio) {
    std::string v = std::string(1, estado) + "|" + nome + "|" + diretorio;
    if (v.size() > LarguraValor) v = std::string(1, estado) + "|" + nome;
    return v;
}

std::string temporarioDe(const std::string& nome, const std::string& token) {
    return "." + nome + "." + token + ".tmp";
}

bool comeca(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool termina(const std::string& s, const std::string& f) {
    return s.size() >= f.size() && s.compare(s.size() - f.size(), f.size(), f) == 0;
}

// The name is taken: its file exists, or a run (of any installation) holds a temporary file
// for it other than `proprio`.
bool tomado(const std::string& diretorio, const std::string& nome, const std::string& proprio) {
    if (io::existe(diretorio + nome)) return true;
    const std::string inicio = "." + nome + ".";
    for (const auto& n : io::nomesNoDiretorio(diretorio))
        if (n != proprio && comeca(n, inicio) && termina(n, ".tmp")) return true;
    return false;
}

VbDate segundoSeguinte(VbDate d) {
    int a, m, dia, h, n, s;
    d.parts(a, m, dia, h, n, s);
    if (++s == 60) {
        s = 0;
        if (++n == 60) {
            n = 0;
            if (++h == 24) {
                h = 0;
                VbDate amanha{VbDate::of(a, m, dia).serial + 1};
                int x, y, z;
                amanha.parts(a, m, dia, x, y, z);
            }
        }
    }
    return VbDate::of(a, m, dia, h, n, s);
}

// Prefix, the clock as "YYMMDDHHMMSS", ".in", the dry run's suffix.
std::string nomeEm(const std::string& prefixo, VbDate quando, const std::string& sufixo) {
    return prefixo + quando.format("yymmddhhnnss") + ".in" + sufixo;
}

// The clock reading of a name made by nomeEm; false for a name of another shape.
bool lerNome(const std::string& nome, std::string& prefixo, VbDate& quando, std::string& sufixo) {
    const size_t p = 5, digitos = 12;
    if (nome.size() < p + digitos + 3 || nome.compare(p + digitos, 3, ".in") != 0) return false;
    for (size_t i = p; i < p + digitos; ++i)
        if (nome[i] < '0' || nome[i] > '9') return false;
    auto n = [&](size_t i) { return (nome[p + i] - '0') * 10 + (nome[p + i + 1] - '0'); };
    quando = VbDate::of(2000 + n(0), n(2), n(4), n(6), n(8), n(10));
    prefixo = nome.substr(0, p);
    sufixo = nome.substr(p + digitos + 3);
    return true;
}

// The receivables' log rows name their file, so that file keeps its name; the payables' name
// is recorded nowhere else.
bool nomeNoLog(const std::string& nome) { return comeca(nome, "RVKAR"); }

int registrosDe(const std::string& texto) {
    int n = 0;
    for (size_t i = 0; (i = texto.find("\r\n", i)) != std::string::npos; i += 2) ++n;
    // The closing empty line is no record.
    return n > 0 ? n - 1 : 0;
}

// Gives a temporary file recorded as sent its final name and forgets the record. A name that a
// file of another program took meanwhile is never replaced: a payables file moves on to the
// next free second (recorded first, so that a stop in between finds the record right); a
// receivables file, whose name the log rows give, waits for a later run.
std::string publicarTemporario(Execucao& ex, const std::string& diretorio,
                               const std::string& temporario, std::string nome,
                               const std::string& token) {
    for (int tentativa = 0;; ++tentativa) {
        try {
            if (io::renomearSemSubstituir(diretorio + temporario, diretorio + nome)) break;
        } catch (const io::ErroIo& e) {
            ErroArquivo(e.codigo(), diretorio + nome);
        }
        std::string prefixo, sufixo;
        VbDate quando;
        if (nomeNoLog(nome) || !lerNome(nome, prefixo, quando, sufixo) ||
            tentativa >= NomesTentados)
            ErroArquivo(EEXIST, diretorio + nome);
        do {
            quando = segundoSeguinte(quando);
            nome = nomeEm(prefixo, quando, sufixo);
        } while (tomado(diretorio, nome, temporario));
        SQLExecute(ex, "UPDATE CONFIGINTEGRACAO SET VALOR = " +
                           Aspas(ex, valorRegistro('C', nome, diretorio)) + onde(ex, token));
    }
    io::sincronizarDiretorio(diretorio);
    ponto("publicado", nome);
    SQLExecute(ex, "DELETE FROM CONFIGINTEGRACAO" + onde(ex, token));
    return nome;
}

}  // namespace

ArquivoInterface::ArquivoInterface(Execucao& ex, std::string diretorio, std::string prefixo,
                                   VbDate quando)
    : ex(ex),
      diretorio_(std::move(diretorio)),
      prefixo_(std::move(prefixo)),
      sufixo_(ex.ensaio ? SufixoPrevia : ""),
      token_(novoToken()),
      quando_(quando) {}

ArquivoInterface::~ArquivoInterface() { desfazer(); }

void ArquivoInterface::preparar(const std::string& texto) {
    // An empty setting would otherwise name the root directory.
    if (diretorio_.empty() || diretorio_ == "/")
        raiseVb(vberr::PathNotFound,
                descricaoVb(vberr::PathNotFound) +
                    ": diretório de saída não configurado (INI [Dados] Dados)");
    const std::string bytes = codepage::deUtf8(texto, codepage::CP1252);
    VbDate quando = quando_;
    for (int tentativa = 0;; ++tentativa) {
        nome_ = nomeEm(prefixo_, quando, sufixo_);
        quando = segundoSeguinte(quando);
        if (tomado(diretorio_, nome_, "")) {
            if (tentativa >= NomesTentados) ErroArquivo(EEXIST, diretorio_ + nome_);
            continue;
        }
        // Recorded before the file exists, so that no temporary file is ever without its record.
        const std::string valor = Aspas(ex, valorRegistro('P', nome_, diretorio_));
        if (!registrado_)
            SQLExecute(ex, "INSERT INTO CONFIGINTEGRACAO VALUES(" + Aspas(ex, IntegracaoArquivos) +
                               ", " + Aspas(ex, CampoArquivo + token_) + ", " + valor + ")");
        else
            SQLExecute(ex, "UPDATE CONFIGINTEGRACAO SET VALOR = " + valor + onde(ex, token_));
        registrado_ = true;
        ponto("registrado", nome_);
        temporario_ = temporarioDe(nome_, token_);
        try {
            io::Arquivo a = io::Arquivo::abrir(diretorio_ + temporario_, io::Modo::CriarNovo);
            escrito_ = true;
            // Another run may have chosen the same name at the same moment: whoever sees the
            // other's temporary file moves on, so that two never keep one name.
            if (tomado(diretorio_, nome_, temporario_)) {
                a.fechar();
                io::remover(diretorio_ + temporario_);
                escrito_ = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(std::random_device()() % 50));
                continue;
            }
            a.escrever(0, bytes.data(), bytes.size());
            a.sincronizar();
            a.fechar();
        } catch (const io::ErroIo& e) {
            desfazer();
            ErroArquivo(e.codigo(), diretorio_ + temporario_);
        }
        io::sincronizarDiretorio(diretorio_);
        ponto("escrito", nome_);
        return;
    }
}

void ArquivoInterface::confirmar() {
    SQLExecute(ex, "UPDATE CONFIGINTEGRACAO SET VALOR = " +
                       Aspas(ex, valorRegistro('C', nome_, diretorio_)) + onde(ex, token_));
    ponto("confirmado", nome_);
}

void ArquivoInterface::publicar() {
    // Committed: from here on nothing is taken back.
    confirmado_ = true;
    ponto("gravado", nome_);
    nome_ = publicarTemporario(ex, diretorio_, temporario_, nome_, token_);
    publicado_ = true;
}

void ArquivoInterface::desfazer() noexcept {
    if (!registrado_ || confirmado_ || publicado_) return;
    try {
        int32_t apagados = 0;
        SQLExecute(ex, "DELETE FROM CONFIGINTEGRACAO" + onde(ex, token_) + " AND VALOR LIKE 'P|%'",
                   apagados);
        // No row: the record says "sent" after all; the next run publishes the file.
        if (apagados == 1 && escrito_) io::remover(diretorio_ + temporario_);
    } catch (...) {
        // The record stays as it is; the next run finishes the file by it.
    }
    registrado_ = escrito_ = false;
}

void ArquivoInterface::contar(const std::string& texto) const {
    ex.relatorio.contagem.arquivos.emplace_back(caminho(), registrosDe(texto + "\r\n"));
}

void ConcluiArquivosPendentes(Execucao& ex, const std::string& diretorio) {
    // A dry run changes no file but its own.
    if (ex.ensaio) return;
    struct Pendente {
        std::string token, valor;
    };
    std::vector<Pendente> pendentes;
    RecordsetPtr rs;
    AbrirRs(ex, rs,
            "SELECT CAMPO, VALOR FROM CONFIGINTEGRACAO WHERE INTEGRACAO = " +
                Aspas(ex, IntegracaoArquivos) + " AND CAMPO LIKE " + Aspas(ex, CampoArquivo + "%"),
            ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    for (; !rs->Eof(); rs->MoveNext())
        pendentes.push_back({TiraNulo(rs->Fields("CAMPO").Value()).substr(CampoArquivo.size()),
                             TiraNulo(rs->Fields("VALOR").Value())});
    FecharRs(rs);

    for (const auto& p : pendentes) {
        const char estado = p.valor.empty() ? 'P' : p.valor[0];
        const size_t a = p.valor.find('|'), b = p.valor.find('|', a + 1);
        const std::string nome =
            a == std::string::npos ? ""
                                   : p.valor.substr(a + 1, b == std::string::npos ? b : b - a - 1);
        const std::string pasta = b == std::string::npos ? diretorio : p.valor.substr(b + 1);
        std::string temporario;
        for (const auto& n : io::nomesNoDiretorio(pasta))
            if (n[0] == '.' && termina(n, "." + p.token + ".tmp")) temporario = n;
        if (estado == 'C' && !temporario.empty() && !nome.empty()) {
            std::string texto;
            try {
                io::Arquivo f = io::Arquivo::abrir(pasta + temporario, io::Modo::Leitura);
                texto.resize(f.tamanho());
                f.lerExato(0, texto.data(), texto.size());
            } catch (const io::ErroIo& e) {
                ErroArquivo(e.codigo(), pasta + temporario);
            }
            const std::string publicado = publicarTemporario(ex, pasta, temporario, nome, p.token);
            ex.relatorio.contagem.arquivos.emplace_back(pasta + publicado, registrosDe(texto));
            continue;
        }
        // Only prepared: its run never recorded anything as sent. Published already (or taken
        // by the receiver): only the record is left.
        if (estado != 'C' && !temporario.empty()) io::remover(pasta + temporario);
        SQLExecute(ex, "DELETE FROM CONFIGINTEGRACAO" + onde(ex, p.token));
    }
}

}  // namespace tecora::acon
