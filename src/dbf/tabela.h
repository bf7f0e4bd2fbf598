// The dBASE III engine: tables (.dbf with .dbt memos) and Clipper indexes (.ntx), record locks
// in the Clipper byte-range scheme, text in the table's code page.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/expressao.h"
#include "platform/io.h"

namespace tecora::dbf {

// Engine error codes (negative, as the engine's callers expect).
constexpr int eAbrir = -60;       // file missing or cannot be opened
constexpr int eLer = -70;         // read failed
constexpr int eGravar = -80;      // write failed
constexpr int eFormato = -90;     // file is not what it claims (truncated, inconsistent)
constexpr int eDuplicado = -95;   // table already open in this context
constexpr int eExpressao = -100;  // key expression cannot be evaluated
constexpr int eValor = -110;      // value does not fit the field
constexpr int eBloqueio = -120;   // record lock refused
constexpr int eSomenteLeitura = -130;
constexpr int eParametro = -200;
constexpr int eMemoLongo = -910;

class ErroDbf : public std::runtime_error {
  public:
    ErroDbf(int codigo, const std::string& texto) : std::runtime_error(texto), codigo_(codigo) {}
    int codigo() const { return codigo_; }

  private:
    int codigo_;
};

struct Configuracao {
    int tentativasBloqueio = 1;
    int esperaBloqueioMs = 50;
    int paginaPadrao = 850;  // when the table's language-driver byte is 0
};

// Finds `nome` in `dir` without regard to case; empty when absent.
std::string achaArquivo(const std::string& dir, const std::string& nome);
// "a\b/c" -> ("a/b/", "c"): accepts both separators.
void separaCaminho(const std::string& caminho, std::string& dir, std::string& nome);

class Tabela;

// A value already in the table's code page, in stored form for field `c` (not memo).
std::string formatarBytes(const CampoInfo& c, const std::string& bytes);

class Indice {
  public:
    static std::unique_ptr<Indice> abrir(Tabela& tabela, const std::string& caminho);
    ~Indice();

    const std::string& caminho() const { return arq_.caminho(); }
    std::string nome() const;  // file name without extension, upper case
    const Expressao& expressao() const { return expr_; }
    size_t tamanhoChave() const { return tamChave_; }
    int decimaisChave() const { return decChave_; }
    bool unico() const { return unico_; }
    uint32_t raiz() const { return raiz_; }

    // Cursor in key order. Each returns false when it runs off the keys.
    bool primeiro();
    bool ultimo();
    bool proximo();
    bool anterior();
    // First key whose first len(chave) bytes are >= chave: 0 exact, 2 after, 3 none.
    int buscar(std::string_view chave);
    bool posicionar(std::string_view chave, uint32_t rec);
    bool valido() const { return !pilha_.empty(); }
    uint32_t recno() const;
    // Record of the key `d` places on in the current page (0 when past it): a hint for reading
    // ahead, not a position.
    uint32_t recnoAdiante(int d) const;
    std::string_view chave() const;

    // Key maintenance: applied in memory, then written copy-on-write: new pages first, then the
    // header's root pointer, so the index on disk is always the old tree or the new one.
    struct Operacao {
        bool inserir;
        std::string chave;
        uint32_t rec;
    };
    struct Preparo {
        std::map<uint32_t, std::vector<uint8_t>> paginas;
        uint32_t raizNova = 0, raizAntiga = 0;
        uint16_t versaoAntiga = 0;
        bool confirmado = false;
    };
    std::unique_ptr<Preparo> preparar(const std::vector<Operacao>& ops);
    void gravarPaginas(Preparo& p);
    void confirmar(Preparo& p);
    void desfazer(Preparo& p);  // back to the old root after confirmar

    // Structure walk for the check tool: every problem found as text.
    void verificar(std::vector<std::string>& problemas, std::vector<uint32_t>& recnos,
                   std::vector<std::string>& chaves);
    void invalidarCache();
    // True when another writer changed the file since it was read: its header's version
    // (counted up by every writer on every change), root or size differ.
    bool mudouNoDisco();
    // Whole-tree structure check before the first write (throws ErroDbf naming the file).
    void validarEstrutura();

  private:
    explicit Indice(Tabela&) {}
    struct Quadro {
        uint32_t pag;
        int i;
        const uint8_t* p;
    };
    const uint8_t* pagina(uint32_t off) {
        size_t k = off / kTamPagina;
        if (k < estado_.size() && estado_[k] == kValidada && off % kTamPagina == 0 && k > 0)
            [[likely]]
            return janelas_[k / kPaginasJanela].get() + (k % kPaginasJanela) * kTamPagina;
        return carregarPagina(off);
    }
    const uint8_t* carregarPagina(uint32_t off);
    size_t quadrosMantidos(std::string_view chave) const;
    int primeiroNaoMenor(const uint8_t* p, std::string_view chave, int dica) const;
    void validarPagina(const uint8_t* p, uint32_t off) const;
    uint16_t n(const uint8_t* p) const { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
    const uint8_t* item(const uint8_t* p, int i) const {
        return p + (p[2 + 2 * i] | (p[3 + 2 * i] << 8));
    }
    uint32_t filho(const uint8_t* p, int i) const;
    void empilha(uint32_t off, int i);
    void descerEsquerda(uint32_t off);
    void descerDireita(uint32_t off);
    bool acertaAvancando();
    bool acertaRecuando();
    [[noreturn]] void corrompido(const std::string& motivo) const;
    void verificarNo(uint32_t off, int nivel, int& nivelFolha, std::set<uint32_t>& visitados,
                     std::vector<std::string>& problemas, std::vector<uint32_t>& recnos,
                     std::vector<std::string>& chaves);

    friend class Transacao;
    io::Arquivo arq_;
    Expressao expr_;
    uint64_t tamanho_ = 0;
    uint32_t raiz_ = 0;
    uint16_t versao_ = 0;
    size_t tamChave_ = 0;
    size_t tamItem_ = 0;
    int maxItem_ = 0;
    int decChave_ = 0;
    bool unico_ = false;
    bool estruturaOk_ = false;
    // Page cache: the file is read in windows of pages; each page is checked on first use.
    static constexpr uint32_t kTamPagina = 1024;
    static constexpr size_t kPaginasJanela = 64;
    static constexpr uint8_t kAusente = 0, kLida = 1, kValidada = 2;
    std::vector<std::unique_ptr<uint8_t[]>> janelas_;
    std::vector<uint8_t> estado_;  // per page of the file
    void dimensionarCache();
    std::vector<Quadro> pilha_;
};

class Tabela {
  public:
    static std::unique_ptr<Tabela> abrir(const std::string& caminho, const Configuracao& cfg);
    ~Tabela();

    const std::string& caminho() const { return arq_.caminho(); }
    std::string nome() const;  // file name without extension, upper case
    const std::vector<CampoInfo>& campos() const { return campos_; }
    int indiceCampo(std::string_view nome) const;  // -1 when absent
    uint32_t contagem() const { return contagem_; }
    uint32_t contagemAtualizada();  // re-read from the header
    int codigoPagina() const { return pagina_; }
    uint8_t driver() const { return driver_; }
    int ano() const { return ano_; }
    int mes() const { return mes_; }
    int dia() const { return dia_; }
    // The file's identity on its volume: two handles of one file have the same.
    const io::Identidade& identidade() const { return identidade_; }

    uint32_t recno() const { return recno_; }
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    bool apagado() const { return !reg_.empty() && reg_[0] == '*'; }
    const char* registro() const { return reg_.data(); }
    size_t tamanhoRegistro() const { return tamReg_; }

    // Positioning in the selected order; a changed record is written first. Return 0, or
    // 2 (after: seek missed, positioned on the next key), 3 (end of file), 1 (top passed).
    int ir(uint32_t rec);
    int topo();
    int fundo();
    int pular(long n);
    int buscar(std::string_view chaveUtf8);
    void selecionarOrdem(Indice* ix);
    Indice* ordem() const { return ordem_; }

    std::string texto(size_t campo) const;  // raw width decoded to UTF-8
    double numero(size_t campo) const;
    std::string memo(size_t campo);  // raw bytes in the table's code page
    void atribuir(size_t campo, std::string_view utf8);
    void apagar();
    void iniciarInclusao();
    void limpar();
    void incluir();
    void gravar();  // the current record, when changed
    bool alterado() const { return alterado_; }

    bool bloquear(uint32_t rec);
    void desbloquear();

    Indice* abrirIndice(const std::string& caminho);
    const std::vector<std::unique_ptr<Indice>>& indices() const { return indices_; }
    // Reads record `rec` into `destino` (tamanhoRegistro bytes), without moving.
    void lerRegistro(uint32_t rec, char* destino);
    void invalidarCache();
    const Configuracao& configuracao() const { return cfg_; }

  private:
    Tabela() = default;
    void carregar(uint32_t rec);
    // The bytes at `pos` now on disk (or just written) into the cached blocks that hold them.
    void atualizarBlocos(uint64_t pos, const char* dados, size_t n);
    // Record `rec` read again from the file into the cache.
    void renovarRegistro(uint32_t rec);
    void anteciparRegistro(uint32_t rec) const;
    void posicionarFim();
    void exigeGravavel() const;
    std::string lerMemo(uint32_t bloco) const;
    void gravarMemos();
    void gravarInterno();
    void gravarCabecalho(std::optional<uint32_t> contagem);
    bool indicesDeOutroGravador();
    bool travar(uint64_t byte, bool esperar);
    void destravar(uint64_t byte);
    void sincronizaCursor();
    [[noreturn]] void erro(int codigo, const std::string& motivo) const;

    io::Arquivo arq_;
    mutable io::Arquivo memo_;
    Configuracao cfg_;
    std::vector<CampoInfo> campos_;
    std::vector<std::unique_ptr<Indice>> indices_;
    Indice* ordem_ = nullptr;
    uint32_t contagem_ = 0;
    uint32_t tamCab_ = 0;
    uint32_t tamReg_ = 0;
    int pagina_ = 850;
    uint8_t versao_ = 3;
    uint8_t driver_ = 0;
    int ano_ = 0, mes_ = 0, dia_ = 0;
    io::Identidade identidade_;

    uint32_t recno_ = 0;
    bool eof_ = true, bof_ = true;
    // The record as loaded is copied aside only before its first change: a read does one copy.
    std::string reg_, original_;
    bool copiaOriginal_ = false;
    void guardaOriginal() {
        if (!copiaOriginal_) {
            original_ = reg_;
            copiaOriginal_ = true;
        }
    }
    const std::string& original() const { return copiaOriginal_ ? original_ : reg_; }
    bool alterado_ = false;
    bool inclusao_ = false;
    bool cursorOk_ = false;
    std::map<size_t, std::string> memosPendentes_;
    std::set<uint32_t> bloqueados_;

    // Read cache of the record area in fixed blocks.
    static constexpr size_t kBloco = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocos_;
    std::vector<uint32_t> tamBlocos_;
    size_t memoriaBlocos_ = 0;
    uint64_t tamanhoArquivo_ = 0;
};

}  // namespace tecora::dbf
