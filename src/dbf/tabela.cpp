// dBASE III tables: a 32-byte header (version, last update YY MM DD, record count, header and
// record length, language driver at 29), 32-byte field descriptors ended by 0x0D, then fixed
// records that begin with the deleted flag ('*'). Memos live in a .dbt of 512-byte blocks.
#include "dbf/tabela.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/vb.h"

namespace tecora::dbf {

namespace {

// Record locks are single bytes at this offset plus the record number. The offset itself, as for
// record 0, is the append lock, which incluir and gravarInterno take.
constexpr uint64_t kBaseBloqueio = 1000000000ULL;
constexpr uint32_t kBlocoMemo = 512;
// Cap on the bytes held by the record block cache (256 MiB). When it is exceeded, lerRegistro
// drops every cached block before it reads another.
constexpr size_t kMemoriaMaxBlocos = 256u << 20;
// A memo whose text passes 16 MiB without a terminator is reported as malformed instead of being
// read on.
constexpr size_t kMemoMax = 16u << 20;
constexpr int kAntecipacao = 16;  // keys ahead whose record is asked for during a walk

// Header integers are read and written as little-endian, byte by byte, so the code does not depend
// on the host's byte order or on alignment.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void p32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Maps the header's language driver byte to a code page. 0x00 falls back to the configured
// default. Any byte not listed yields 0, and abrir then rejects it through codepage::suportada.
int paginaDoDriver(uint8_t d, int padrao) {
    switch (d) {
        case 0x00:
            return padrao;
        case 0x02:
            return codepage::CP850;
        case 0x03:
        case 0x57:
        case 0x58:
        case 0x59:
            return codepage::CP1252;
        default:
            return 0;
    }
}

// A plain decimal of at most 15 digits: the digits as an integer and a power of ten are both
// exact doubles, so one division gives the correctly rounded value, as from_chars does.
bool numeroCurto(std::string_view s, double& v) {
    static constexpr double kPotencias[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // Example: "-12.345" sets negativo and gives m = 12345, digitos = 5 and decimais = 3, so 12345
    // / 1e3 = 12.345 and v = -12.345. A trailing point ("12.") leaves decimais at 0.
    size_t i = 0;
    bool negativo = !s.empty() && s[0] == '-';
    if (negativo) ++i;
    uint64_t m = 0;
    int digitos = 0, decimais = -1;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            m = m * 10 + static_cast<uint64_t>(c - '0');
            ++digitos;
            if (decimais >= 0) ++decimais;
        } else if (c == '.' && decimais < 0) {
            decimais = 0;
        } else {
            return false;
        }
    }
    // Sixteen or more digits could lose exactness in the integer, so they are left to from_chars.
    // A lone "-" or "." has no digits and fails here too.
    if (digitos == 0 || digitos > 15) return false;
    double r = static_cast<double>(m) / kPotencias[decimais < 0 ? 0 : decimais];
    v = negativo ? -r : r;
    return true;
}

bool numeroValido(std::string_view t, double& v) {
    // Field text is padded with spaces, so it is trimmed first. A blank field is not a number, and
    // callers treat it as empty or zero.
    std::string_view s = Aparado(t);
    if (s.empty()) return false;
    if (s[0] == '+') s.remove_prefix(1);
    if (numeroCurto(s, v)) return true;
    // The fixed format refuses exponents, and the whole text must be consumed, so "12abc" fails
    // instead of reading as 12.
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// ORing every byte and testing the high bit tells in one pass whether any byte lies outside 7-bit
// ASCII. An empty view counts as ASCII.
bool ascii(std::string_view s) {
    unsigned char o = 0;
    for (char c : s) o |= static_cast<unsigned char>(c);
    return o < 0x80;
}

}  // namespace

// Splits a path into a folder that ends in its separator and a file name. Example on POSIX:
// "dados\CLI.DBF" gives dir "dados/" and nome "CLI.DBF". A path with no separator gets dir "./".
void separaCaminho(const std::string& caminho, std::string& dir, std::string& nome) {
    std::string c = caminho;
#ifdef _WIN32
    // Either separator; the folder keeps the one it was written with, as messages show it.
    auto barra = c.find_last_of("/\\");
#else
    std::replace(c.begin(), c.end(), '\\', '/');
    auto barra = c.rfind('/');
#endif
    if (barra == std::string::npos) {
        dir = "./";
        nome = c;
    } else {
        dir = c.substr(0, barra + 1);
        nome = c.substr(barra + 1);
    }
}

// Finds the file in dir whose name equals nome, ignoring ASCII case, and returns its path. Returns
// an empty string when there is none.
std::string achaArquivo(const std::string& dir, const std::string& nome) {
    std::string exato = dir + nome;
    // Named as the folder spells it (a system that matches names itself opens any spelling).
    if (io::arquivoRegular(exato)) return ResolverSemCaixa(exato);
    // With no exact name, each folder entry is compared folded to lower case. With several
    // matches, such as "cli.dbf" and "CLI.DBF", the sort picks the first in byte order, so the
    // choice does not depend on the listing order.
    std::string alvo = minusculasAscii(nome);
    std::vector<std::string> achados;
    for (auto& n : io::nomesNoDiretorio(dir))
        if (minusculasAscii(n) == alvo) achados.push_back(std::move(n));
    if (achados.empty()) return {};
    std::sort(achados.begin(), achados.end());
    return dir + achados.front();
}

// Always throws. Each message carries the table's path, so errors from several open tables can be
// told apart.
void Tabela::erro(int codigo, const std::string& motivo) const {
    throw ErroDbf(codigo, motivo + ": " + arq_.caminho());
}

// Opens the .dbf found for caminho and checks its header and field descriptors against the file
// size. Opens the .dbt when there is a memo field. Leaves the table before its first record until
// a move is made.
std::unique_ptr<Tabela> Tabela::abrir(const std::string& caminho, const Configuracao& cfg) {
    std::string dir, nome;
    separaCaminho(caminho, dir, nome);
    std::string base = nome;
    // A ".dbf" suffix in any case is dropped so that the table and its memo file share one base.
    // "CLI.DBF" gives base "CLI", and both "CLI.dbf" and "CLI.dbt" are then looked up ignoring
    // case.
    if (minusculasAscii(base).size() > 4 && minusculasAscii(base).substr(base.size() - 4) == ".dbf")
        base.resize(base.size() - 4);
    std::string achado = achaArquivo(dir, base + ".dbf");
    if (achado.empty()) throw ErroDbf(eAbrir, "arquivo não encontrado: " + dir + base + ".dbf");

    std::unique_ptr<Tabela> t(new Tabela());
    t->cfg_ = cfg;
    try {
        try {
            t->arq_ = io::Arquivo::abrir(achado, io::Modo::LeituraEscrita);
        } catch (const io::ErroIo& e) {
            // Only a permission error or a read-only file system falls back to read-only. Any
            // other failure is rethrown and becomes eAbrir below.
            if (e.codigo() != EACCES && e.codigo() != EROFS) throw;
            t->arq_ = io::Arquivo::abrir(achado, io::Modo::Leitura);
        }
    } catch (const io::ErroIo& e) {
        throw ErroDbf(eAbrir, e.what());
    }
    t->identidade_ = t->arq_.identidade();
    try {
        t->tamanhoArquivo_ = t->arq_.tamanho();
        // A file shorter than the fixed 32-byte header is rejected before any read.
        if (t->tamanhoArquivo_ < 32) t->erro(eFormato, "cabeçalho incompleto");
        uint8_t h[32];
        t->arq_.lerExato(0, h, 32);
        t->versao_ = h[0];
        if (t->versao_ != 0x03 && t->versao_ != 0x83)
            t->erro(eFormato, "não é uma tabela dBASE III (versão " + std::to_string(h[0]) + ")");
        // Some writers store the year modulo 100.
        t->ano_ = 1900 + h[1] < 1980 ? 2000 + h[1] % 100 : 1900 + h[1];
        // Under the year rule above, byte 124 gives 2024, and byte 24 also gives 2024 because 1924
        // falls before 1980. Byte 85 stays 1985.
        t->mes_ = h[2];
        t->dia_ = h[3];
        t->contagem_ = u32(h + 4);
        t->tamCab_ = u16(h + 8);
        t->tamReg_ = u16(h + 10);
        t->driver_ = h[29];
        t->pagina_ = paginaDoDriver(h[29], cfg.paginaPadrao);
        if (!codepage::suportada(t->pagina_))
            t->erro(eFormato,
                    "código de página não suportado (driver " + std::to_string(h[29]) + ")");
        // 33 bytes is the smallest header that holds the fixed 32 bytes plus the 0x0D terminator.
        // A header longer than the file could not be read.
        if (t->tamCab_ < 33 || t->tamCab_ > t->tamanhoArquivo_)
            t->erro(eFormato, "tamanho de cabeçalho inválido");
        std::vector<uint8_t> cab(t->tamCab_);
        t->arq_.lerExato(0, cab.data(), cab.size());
        size_t pos = 32;
        // Offsets start at 1 because byte 0 of each record is the deleted flag. Example: fields
        // C(10) and N(5,2) get offsets 1 and 11, and desloc ends at 16, which must equal the
        // header's record length.
        size_t desloc = 1;
        bool fim = false;
        while (pos < cab.size()) {
            if (cab[pos] == 0x0D) {
                fim = true;
                break;
            }
            if (pos + 32 > cab.size()) t->erro(eFormato, "descritor de campo além do cabeçalho");
            const uint8_t* d = cab.data() + pos;
            CampoInfo c;
            const char* n = reinterpret_cast<const char*>(d);
            // The name is at most 11 bytes and ends at the first NUL. It is stored upper case so
            // that indiceCampo only needs to fold the name asked for.
            c.nome.assign(n, strnlen(n, 11));
            for (auto& ch : c.nome)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            c.tipo = static_cast<char>(std::toupper(d[11]));
            c.largura = d[16];
            c.decimais = d[17];
            // For character fields the decimals byte is the high byte of the width: a width byte
            // of 44 with decimals 1 gives 300.
            if (c.tipo == 'C') {
                c.largura += 256 * c.decimais;  // Clipper's long character fields
                c.decimais = 0;
            }
            // Each type except C has a fixed width checked here. Numbers are limited to 20
            // positions, with fewer decimals than the width. Any other type letter rejects the
            // table.
            bool ok = !c.nome.empty() && c.largura > 0;
            switch (c.tipo) {
                case 'C':
                    break;
                case 'D':
                    ok = ok && c.largura == 8;
                    break;
                case 'L':
                    ok = ok && c.largura == 1;
                    break;
                case 'M':
                    ok = ok && c.largura == 10;
                    break;
                case 'N':
                    ok = ok && c.largura <= 20 && c.decimais < c.largura;
                    break;
                default:
                    ok = false;
            }
            if (!ok) t->erro(eFormato, "campo " + c.nome + " com tipo ou tamanho inválido");
            c.deslocamento = desloc;
            desloc += static_cast<size_t>(c.largura);
            t->campos_.push_back(c);
            pos += 32;
        }
        if (!fim) t->erro(eFormato, "descritores de campo sem terminador");
        if (t->campos_.empty()) t->erro(eFormato, "tabela sem campos");
        // A descriptor list that does not add up to the record length would make every field
        // offset wrong, so the table is refused.
        if (desloc != t->tamReg_)
            t->erro(eFormato, "tamanho de registro não confere com os campos");
        // Computed in 64 bits so that a large count times the record length cannot wrap. A file
        // shorter than its stated records is refused here, and lerRegistro still checks each read.
        if (t->tamCab_ + static_cast<uint64_t>(t->contagem_) * t->tamReg_ > t->tamanhoArquivo_)
            t->erro(eFormato, "arquivo menor que o número de registros do cabeçalho");
        bool temMemo = std::any_of(t->campos_.begin(), t->campos_.end(),
                                   [](const CampoInfo& c) { return c.tipo == 'M'; });
        if (temMemo) {
            std::string dbt = achaArquivo(dir, base + ".dbt");
            if (dbt.empty())
                throw ErroDbf(eAbrir, "arquivo de memos não encontrado: " + dir + base + ".dbt");
            try {
                // The memo file follows the table's mode, so a table opened read-only never writes
                // memos.
                t->memo_ = io::Arquivo::abrir(
                    dbt, t->arq_.gravavel() ? io::Modo::LeituraEscrita : io::Modo::Leitura);
            } catch (const io::ErroIo& e) {
                throw ErroDbf(eAbrir, e.what());
            }
            // Block 0 holds the memo header with the next free block, which gravarMemos reads. A
            // file shorter than one block is therefore refused.
            if (t->memo_.tamanho() < kBlocoMemo)
                throw ErroDbf(eFormato, "arquivo de memos truncado: " + dbt);
        }
    } catch (const io::ErroIo& e) {
        throw ErroDbf(eLer, e.what());
    }
    // The buffer starts blank, positioned past the last record, with bof_ also set. A fresh table
    // reports both ends until ir, topo or fundo is called.
    t->reg_.assign(t->tamReg_, ' ');
    t->posicionarFim();
    t->bof_ = true;
    return t;
}

Tabela::~Tabela() {
    // Releases any record locks still held. The append lock is not in this set, because incluir
    // and gravarInterno release it themselves.
    for (uint32_t r : bloqueados_) destravar(kBaseBloqueio + r);
}

// Returns the file name without folder or extension, upper-cased: "dados/cli.dbf" gives "CLI".
std::string Tabela::nome() const {
    std::string dir, n;
    separaCaminho(arq_.caminho(), dir, n);
    auto ponto = n.rfind('.');
    if (ponto != std::string::npos) n.resize(ponto);
    for (auto& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return n;
}

// Stored names are upper case; the name asked is folded as it is compared, without a copy (a job
// looks fields up by name for every record it reads).
int Tabela::indiceCampo(std::string_view nome) const {
    // The name is trimmed first, so "  nome " finds NOME. Returns -1 when no field matches.
    const std::string_view n = Aparado(nome);
    for (size_t i = 0; i < campos_.size(); ++i) {
        const std::string& c = campos_[i].nome;
        // Lengths are compared first, so the byte loop runs only for names of equal size.
        if (c.size() != n.size()) continue;
        size_t k = 0;
        while (k < n.size() &&
               c[k] == static_cast<char>(std::toupper(static_cast<unsigned char>(n[k]))))
            ++k;
        if (k == n.size()) return static_cast<int>(i);
    }
    return -1;
}

// Re-reads the record count and file size from disk, since other processes may append. The cached
// count is what ir, pular and lerRegistro check against.
uint32_t Tabela::contagemAtualizada() {
    uint8_t h[8];
    try {
        arq_.lerExato(0, h, 8);
        uint32_t c = u32(h + 4);
        uint64_t tam = arq_.tamanho();
        if (tamCab_ + static_cast<uint64_t>(c) * tamReg_ > tam)
            erro(eFormato, "arquivo menor que o número de registros do cabeçalho");
        if (tam != tamanhoArquivo_ || c != contagem_) {
            // Another process appended: the last cached block may be short now.
            if (!blocos_.empty()) {
                blocos_.back().reset();
                tamBlocos_.back() = 0;
            }
        }
        // Stored even when unchanged, so later checks compare against the values just read.
        tamanhoArquivo_ = tam;
        contagem_ = c;
    } catch (const io::ErroIo& e) {
        throw ErroDbf(eLer, e.what());
    }
    return contagem_;
}

// Drops every cached record block and each index's cached pages. Also forces the next ordered move
// to find the current record in the index again.
void Tabela::invalidarCache() {
    blocos_.clear();
    tamBlocos_.clear();
    memoriaBlocos_ = 0;
    for (auto& ix : indices_) ix->invalidarCache();
    cursorOk_ = false;
}

// Copies record rec into destino through the block cache; rec must be between 1 and the cached
// count. Example: with a 98-byte header and 16-byte records, record 3 starts at 98 + 2 * 16 = 130.
// A record that crosses a block boundary is copied in two parts.
void Tabela::lerRegistro(uint32_t rec, char* destino) {
    if (rec < 1 || rec > contagem_)
        erro(eFormato, "registro " + std::to_string(rec) + " não existe");
    uint64_t pos = tamCab_ + static_cast<uint64_t>(rec - 1) * tamReg_;
    size_t falta = tamReg_;
    while (falta > 0) {
        size_t b = pos / kBloco;
        size_t dentro = pos % kBloco;
        if (b >= blocos_.size()) {
            blocos_.resize(b + 1);
            tamBlocos_.resize(b + 1, 0);
        }
        // A block is read again when it is absent or was read shorter than the bytes needed now.
        // That happens once the file has grown past a short final block.
        if (!blocos_[b] || tamBlocos_[b] < dentro + std::min(falta, kBloco - dentro)) {
            // Over the memory cap the whole cache is dropped at once instead of one block. Blocks
            // are then read back as they are needed.
            if (memoriaBlocos_ > kMemoriaMaxBlocos) {
                for (auto& x : blocos_) x.reset();
                std::fill(tamBlocos_.begin(), tamBlocos_.end(), 0);
                memoriaBlocos_ = 0;
            }
            // The buffer is filled by the read, so it is not zeroed first.
            auto novo = std::make_unique_for_overwrite<char[]>(kBloco);
            size_t lidos;
            try {
                lidos = arq_.ler(static_cast<uint64_t>(b) * kBloco, novo.get(), kBloco);
            } catch (const io::ErroIo& e) {
                throw ErroDbf(eLer, e.what());
            }
            // Memory is counted only when a slot gets its first block. Replacing a block keeps the
            // count.
            if (!blocos_[b]) memoriaBlocos_ += kBloco;
            blocos_[b] = std::move(novo);
            tamBlocos_[b] = static_cast<uint32_t>(lidos);
        }
        size_t n = std::min(falta, kBloco - dentro);
        // If the file could not fill the block up to the record's bytes, the file is shorter than
        // its header says.
        if (tamBlocos_[b] < dentro + n)
            erro(eFormato, "arquivo truncado no registro " + std::to_string(rec));
        std::memcpy(destino, blocos_[b].get() + dentro, n);
        destino += n;
        pos += n;
        falta -= n;
    }
}

// Copies bytes just written to the file into whichever cached blocks cover them, so later reads
// see the write without going to disk. Blocks that are not cached stay uncached.
void Tabela::atualizarBlocos(uint64_t pos, const char* dados, size_t n) {
    while (n > 0) {
        size_t b = pos / kBloco;
        size_t dentro = pos % kBloco;
        size_t parte = std::min(n, kBloco - dentro);
        if (b < blocos_.size() && blocos_[b]) {
            if (tamBlocos_[b] >= dentro + parte) {
                std::memcpy(blocos_[b].get() + dentro, dados, parte);
            } else {
                // A short block (the file grew since): read whole next time.
                blocos_[b].reset();
                tamBlocos_[b] = 0;
            }
        }
        pos += parte;
        dados += parte;
        n -= parte;
    }
}

// After a record lock, brings the cached copy of rec up to what is on disk. A change another
// process made before the lock is then seen.
void Tabela::renovarRegistro(uint32_t rec) {
    if (rec < 1 || rec > contagem_) return;
    uint64_t pos = tamCab_ + static_cast<uint64_t>(rec - 1) * tamReg_;
    // Not cached: the next read of the record goes to the file anyway.
    bool emCache = false;
    for (size_t b = pos / kBloco; b <= (pos + tamReg_ - 1) / kBloco && b < blocos_.size(); ++b)
        emCache = emCache || blocos_[b] != nullptr;
    if (!emCache) return;
    std::string novo(tamReg_, '\0');
    size_t lidos;
    try {
        lidos = arq_.ler(pos, novo.data(), tamReg_);
    } catch (const io::ErroIo& e) {
        throw ErroDbf(eLer, e.what());
    }
    // A short read means someone else truncated the file. Dropping all blocks makes lerRegistro
    // report it on the next read.
    if (lidos < tamReg_) {
        // Truncated under us: the blocks go, and reading the record reports it.
        invalidarCache();
        return;
    }
    atualizarBlocos(pos, novo.data(), tamReg_);
}

// Only a hint to the processor's cache. When the whole record already sits in one cached block,
// its first and last bytes are prefetched. Nothing is read from the file, and nothing happens
// otherwise.
void Tabela::anteciparRegistro(uint32_t rec) const {
    if (rec < 1 || rec > contagem_) return;
    uint64_t pos = tamCab_ + static_cast<uint64_t>(rec - 1) * tamReg_;
    size_t b = pos / kBloco;
    if (b < blocos_.size() && blocos_[b] && pos % kBloco + tamReg_ <= tamBlocos_[b]) {
        const char* p = blocos_[b].get() + pos % kBloco;
        __builtin_prefetch(p);
        __builtin_prefetch(p + tamReg_ - 1);
    }
}

// Loading a record ends any edit: the buffer holds the disk copy, and pending memos and the saved
// original are discarded. Callers write pending changes before this.
void Tabela::carregar(uint32_t rec) {
    lerRegistro(rec, reg_.data());
    copiaOriginal_ = false;
    recno_ = rec;
    eof_ = bof_ = false;
    alterado_ = false;
    inclusao_ = false;
    memosPendentes_.clear();
}

// The position past the last record: recno is the count plus one and the buffer is blank.
void Tabela::posicionarFim() {
    recno_ = contagem_ + 1;
    eof_ = true;
    reg_.assign(tamReg_, ' ');
    copiaOriginal_ = false;
    alterado_ = false;
    inclusao_ = false;
    memosPendentes_.clear();
}

void Tabela::selecionarOrdem(Indice* ix) {
    ordem_ = ix;
    cursorOk_ = false;
}

// The moves use these return codes: 0 on a record, 1 at the beginning, 3 at the end. Pending
// changes are written before moving.
int Tabela::ir(uint32_t rec) {
    gravar();
    cursorOk_ = false;
    if (rec < 1 || rec > contagem_) {
        posicionarFim();
        return 3;
    }
    carregar(rec);
    return 0;
}

// Re-reads the count first, so records appended by other processes are reached. An empty table or
// empty index leaves the table at the end with bof_ also set, and returns 3.
int Tabela::topo() {
    gravar();
    contagemAtualizada();
    bof_ = false;
    if (ordem_) {
        bool ok = ordem_->primeiro();
        cursorOk_ = ok;
        if (!ok) {
            posicionarFim();
            bof_ = true;
            return 3;
        }
        carregar(ordem_->recno());
        return 0;
    }
    cursorOk_ = false;
    if (contagem_ == 0) {
        posicionarFim();
        bof_ = true;
        return 3;
    }
    carregar(1);
    return 0;
}

// Goes to the last record in index order, or to record contagem_ in natural order. An empty table
// sets both ends, as topo does.
int Tabela::fundo() {
    gravar();
    contagemAtualizada();
    if (ordem_) {
        bool ok = ordem_->ultimo();
        cursorOk_ = ok;
        if (!ok) {
            posicionarFim();
            bof_ = true;
            return 3;
        }
        carregar(ordem_->recno());
        return 0;
    }
    cursorOk_ = false;
    if (contagem_ == 0) {
        posicionarFim();
        bof_ = true;
        return 3;
    }
    carregar(contagem_);
    return 0;
}

// Puts the index cursor on the current record before stepping. Skipped when the cursor is already
// known to sit on recno_.
void Tabela::sincronizaCursor() {
    if (cursorOk_ && ordem_->valido() && ordem_->recno() == recno_) return;
    const Expressao& e = ordem_->expressao();
    if (!e.avaliavel()) throw ErroDbf(eExpressao, e.erro() + " (" + ordem_->caminho() + ")");
    std::string k;
    try {
        // The key is built from original() rather than from the buffer, so it matches what the
        // index holds for this record.
        k = e.avaliar(original().data(), ordem_->tamanhoChave(), ordem_->decimaisChave());
    } catch (const std::exception& ex) {
        throw ErroDbf(eExpressao, std::string(ex.what()) + " (" + ordem_->caminho() + ")");
    }
    // A missing key means the index and the table disagree. It is reported as a format error.
    if (!ordem_->posicionar(k, recno_))
        throw ErroDbf(eFormato, "índice " + ordem_->caminho() + " não tem a chave do registro " +
                                    std::to_string(recno_));
    cursorOk_ = true;
}

// Moves n records in the selected order or in record order. A walk past the end returns 3. A walk
// past the beginning returns 1 with the first record loaded.
int Tabela::pular(long n) {
    gravar();
    if (n == 0) {
        // n = 0 reloads the current record, since gravar has just written any change. At the end
        // it only reports 3.
        if (!eof_) carregar(recno_);
        return eof_ ? 3 : 0;
    }
    if (ordem_) {
        if (eof_) {
            if (n > 0) return 3;
            // An empty index seen from the end sets bof_, returns 1 and stays at the end.
            if (!ordem_->ultimo()) {
                bof_ = true;
                return 1;
            }
            // Landing on the last key already counts as one step back. n = -1 becomes 0 and loads
            // the last key; n = -3 becomes -2 and moves two more.
            ++n;
        } else {
            sincronizaCursor();
        }
        bool ok = true;
        for (long i = 0; i < std::labs(n) && ok; ++i)
            ok = n > 0 ? ordem_->proximo() : ordem_->anterior();
        if (!ok) {
            if (n > 0) {
                cursorOk_ = false;
                posicionarFim();
                return 3;
            }
            // Stepping back past the first key lands on the first record with bof_ set. If the
            // index is empty, nothing is loaded.
            ok = ordem_->primeiro();
            cursorOk_ = ok;
            if (ok) carregar(ordem_->recno());
            bof_ = true;
            return 1;
        }
        cursorOk_ = true;
        // A walk in key order reaches records all over the table: ask for the one a few
        // keys on while this one is read.
        if (n == 1) anteciparRegistro(ordem_->recnoAdiante(kAntecipacao));
        carregar(ordem_->recno());
        return 0;
    }
    cursorOk_ = false;
    // From the end the target is counted from the count plus one. With 10 records, n = -3 gives 8.
    // From record 9, n = 5 gives 14, which is past the end.
    int64_t alvo =
        eof_ ? static_cast<int64_t>(contagem_) + 1 + n : static_cast<int64_t>(recno_) + n;
    if (alvo > static_cast<int64_t>(contagem_)) {
        posicionarFim();
        return 3;
    }
    if (alvo < 1) {
        // Before the first record, the first one is loaded with bof_ set. With no records, only
        // bof_ changes.
        if (contagem_ > 0) carregar(1);
        bof_ = true;
        return 1;
    }
    carregar(static_cast<uint32_t>(alvo));
    return 0;
}

// Seeks a key in the selected index, converting it to the table's code page. Result 3 means not
// found and leaves the table at the end. Any other result of the index's buscar is returned with
// its record loaded.
int Tabela::buscar(std::string_view chaveUtf8) {
    gravar();
    if (!ordem_) erro(eParametro, "busca sem índice selecionado");
    // ASCII is the same in every supported code page: no conversion, no copy.
    std::string_view k = chaveUtf8;
    std::string convertida;
    if (!ascii(chaveUtf8)) {
        try {
            // Characters the code page cannot hold are reported as eValor.
            convertida = codepage::deUtf8(chaveUtf8, pagina_);
        } catch (const codepage::ErroCodigoPagina& e) {
            throw ErroDbf(eValor, e.what());
        }
        k = convertida;
    }
    int r = ordem_->buscar(k);
    cursorOk_ = r != 3;
    if (r == 3) {
        posicionarFim();
        return 3;
    }
    // Keys are mostly sought in ascending order: the record of a later key is likely next.
    anteciparRegistro(ordem_->recnoAdiante(kAntecipacao));
    carregar(ordem_->recno());
    return r;
}

// Returns the raw field bytes, padding included. They are converted to UTF-8 only when some byte
// is non-ASCII.
std::string Tabela::texto(size_t campo) const {
    const CampoInfo& c = campos_.at(campo);
    std::string_view v(reg_.data() + c.deslocamento, static_cast<size_t>(c.largura));
    if (ascii(v)) return std::string(v);
    return codepage::paraUtf8(v, pagina_);
}

// A blank or unparseable field reads as 0, so callers cannot tell blank from zero here.
double Tabela::numero(size_t campo) const {
    const CampoInfo& c = campos_.at(campo);
    double v = 0;
    std::string_view t(reg_.data() + c.deslocamento, static_cast<size_t>(c.largura));
    if (!numeroValido(t, v)) return 0;
    return v;
}

// Reads the memo text from block number bloco up to the first 0x1A; block 3, for example, starts
// at byte 1536. The reads are 512 bytes each and may run across blocks.
std::string Tabela::lerMemo(uint32_t bloco) const {
    uint64_t pos = static_cast<uint64_t>(bloco) * kBlocoMemo;
    uint64_t tam = memo_.tamanho();
    if (pos >= tam) throw ErroDbf(eFormato, "memo aponta para fora do arquivo: " + memo_.caminho());
    std::string s;
    char buf[kBlocoMemo];
    for (;;) {
        size_t n = memo_.ler(pos, buf, sizeof buf);
        // Reaching the end of the file before any 0x1A means the memo was cut off.
        if (n == 0) throw ErroDbf(eFormato, "memo sem terminador: " + memo_.caminho());
        const char* fim = static_cast<const char*>(std::memchr(buf, 0x1A, n));
        if (fim) {
            s.append(buf, static_cast<size_t>(fim - buf));
            return s;
        }
        s.append(buf, n);
        // Checked after each read, so the text may pass the limit by up to one block before
        // failing.
        if (s.size() > kMemoMax) throw ErroDbf(eFormato, "memo grande demais: " + memo_.caminho());
        pos += n;
    }
}

// Returns a memo assigned but not yet written when there is one. Otherwise returns the text that
// the record's 10-character block number points to; a blank or zero block number means no memo.
// The bytes stay in the table's code page.
std::string Tabela::memo(size_t campo) {
    const CampoInfo& c = campos_.at(campo);
    if (c.tipo != 'M') return {};
    auto p = memosPendentes_.find(campo);
    if (p != memosPendentes_.end()) return p->second;
    const std::string_view t = Aparado(std::string_view(reg_.data() + c.deslocamento, 10));
    if (t.empty()) return {};
    uint32_t bloco = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), bloco);
    // After trimming, the pointer must be all digits. Anything else is a format error, not an
    // empty memo.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size())
        erro(eFormato, "número de bloco de memo inválido");
    if (bloco == 0) return {};
    try {
        return lerMemo(bloco);
    } catch (const io::ErroIo& ex) {
        throw ErroDbf(eLer, ex.what());
    }
}

void Tabela::exigeGravavel() const {
    if (!arq_.gravavel()) erro(eSomenteLeitura, "tabela aberta somente para leitura");
}

// Sets a field from UTF-8 text in the current record or in the record being appended. Nothing
// reaches the file until gravar.
void Tabela::atribuir(size_t campo, std::string_view utf8) {
    if (eof_ && !inclusao_) erro(eParametro, "não há registro corrente");
    exigeGravavel();
    const CampoInfo& c = campos_.at(campo);
    // An index whose key expression cannot be evaluated could not be updated. Changing any field
    // it uses is therefore refused here instead of at write time.
    for (const auto& ix : indices_) {
        if (!ix->expressao().avaliavel() && ix->expressao().usaCampo(campo))
            throw ErroDbf(eExpressao, ix->expressao().erro() + " (" + ix->caminho() +
                                          "): o campo " + c.nome + " não pode ser alterado");
    }
    std::string bytes;
    try {
        bytes = codepage::deUtf8(utf8, pagina_);
    } catch (const codepage::ErroCodigoPagina& e) {
        throw ErroDbf(eValor, "campo " + c.nome + ": " + e.what());
    }
    // Memo text is kept aside until gravarMemos appends it to the .dbt. The record's 10-byte
    // pointer is written at that point.
    if (c.tipo == 'M') {
        memosPendentes_[campo] = bytes;
        alterado_ = true;
        return;
    }
    std::string v = formatarBytes(c, bytes);
    size_t w = static_cast<size_t>(c.largura);
    // The record is saved before its first change so that gravarInterno can compare against it and
    // restore it.
    guardaOriginal();
    std::memcpy(reg_.data() + c.deslocamento, v.data(), w);
    alterado_ = true;
}

// Turns code-page bytes into the exact width of field c, padded for storage. Throws eValor when
// the value cannot be stored.
std::string formatarBytes(const CampoInfo& c, const std::string& bytes) {
    std::string v;
    size_t w = static_cast<size_t>(c.largura);
    switch (c.tipo) {
        case 'C': {
            size_t util = bytes.size();
            while (util > w && bytes[util - 1] == ' ') --util;
            if (util > w)
                throw ErroDbf(eValor, "texto maior que o campo " + c.nome + " (" +
                                          std::to_string(w) + " caracteres)");
            v = bytes.substr(0, util);
            v.resize(w, ' ');
            break;
        }
        case 'L': {
            // The field keeps the first letter ("False" -> "F").
            char l = bytes.empty()
                         ? ' '
                         : static_cast<char>(std::toupper(static_cast<unsigned char>(bytes[0])));
            // After upper-casing, accepts T, F, Y, N, ? or a blank. "yes" stores "Y", an empty
            // value stores a blank, and "0" is refused.
            if (std::string_view("TFYN? ").find(l) == std::string_view::npos)
                throw ErroDbf(eValor, "valor lógico inválido para o campo " + c.nome);
            v.assign(1, l);
            break;
        }
        case 'D': {
            std::string t = RTrim(bytes);
            if (t.empty()) {
                v.assign(8, ' ');
            } else if (t.size() == 8 && std::all_of(t.begin(), t.end(), [](char ch) {
                           return ch >= '0' && ch <= '9';
                       })) {
                v = t;
            } else {
                throw ErroDbf(eValor, "data inválida para o campo " + c.nome + ": " + t);
            }
            break;
        }
        case 'N': {
            std::string t = Trim(bytes);
            if (t.empty()) {
                v.assign(w, ' ');
                break;
            }
            double d = 0;
            if (!numeroValido(t, d))
                throw ErroDbf(eValor, "número inválido para o campo " + c.nome + ": " + t);
            char buf[64];
            // to_chars rounds to the field's decimals: "3.14159" in N(6,2) gives "3.14", stored
            // right-aligned as "  3.14". If formatting fails, a string one longer than the width
            // triggers the size error below.
            auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, c.decimais);
            std::string s = r.ec == std::errc() ? std::string(buf, r.ptr) : std::string(w + 1, '*');
            // A negative value that rounds to zero ("-0.001" gives "-0.00") loses its sign, so
            // zero is stored one way only.
            if (s.size() > 1 && s[0] == '-' &&
                std::all_of(s.begin() + 1, s.end(), [](char ch) { return ch == '0' || ch == '.'; }))
                s.erase(0, 1);
            // The sign and the point count toward the width. -123.45 needs 7 positions, so it does
            // not fit N(6,2).
            if (s.size() > w)
                throw ErroDbf(eValor, "o número " + t + " não cabe no campo " + c.nome + " (" +
                                          std::to_string(c.largura) + "," +
                                          std::to_string(c.decimais) + ")");
            v = std::string(w - s.size(), ' ') + s;
            break;
        }
        default:
            throw ErroDbf(eParametro, "tipo de campo não suportado: " + c.nome);
    }
    return v;
}

// Marks the current record deleted by its first byte. The change is written by the next gravar,
// and nothing is removed from the file.
void Tabela::apagar() {
    if (eof_ && !inclusao_) erro(eParametro, "não há registro corrente");
    exigeGravavel();
    guardaOriginal();
    reg_[0] = '*';
    alterado_ = true;
}

// Starts an append. On a record, the buffer keeps that record's values as a starting point; at the
// end, it is blank.
void Tabela::iniciarInclusao() {
    gravar();
    exigeGravavel();
    if (eof_) reg_.assign(tamReg_, ' ');
    copiaOriginal_ = false;
    inclusao_ = true;
    alterado_ = false;
    memosPendentes_.clear();
}

// Blanks the whole buffer, deleted flag included. During an append it does not mark the record
// changed, so an untouched blank append is never written.
void Tabela::limpar() {
    guardaOriginal();
    reg_.assign(tamReg_, ' ');
    memosPendentes_.clear();
    if (!inclusao_) alterado_ = true;
}

// Appends the buffer as a new record, starting an append first if none is open. The new record is
// not marked deleted, even if the buffer was.
void Tabela::incluir() {
    if (!inclusao_) iniciarInclusao();
    alterado_ = true;
    guardaOriginal();
    reg_[0] = ' ';
    // The header byte is the append lock, as for a record lock of record 0.
    if (!travar(kBaseBloqueio, true)) {
        throw ErroDbf(eBloqueio, "não foi possível bloquear para inclusão: " + arq_.caminho());
    }
    try {
        // Under the lock the count is read again, so the new record number follows any other
        // process's appends. Indexes changed by others are reloaded before new keys are prepared.
        contagemAtualizada();
        indicesDeOutroGravador();
        gravarInterno();
    } catch (...) {
        // The lock is released on every path out, a failed write included.
        destravar(kBaseBloqueio);
        throw;
    }
    destravar(kBaseBloqueio);
}

// Writes pending changes, if any, as an append or in place. Every move calls it first.
void Tabela::gravar() {
    if (!alterado_) return;
    if (inclusao_) {
        incluir();
        return;
    }
    gravarInterno();
}

// Appends each pending memo at the next free block, which is the later of the .dbt header's value
// and the end of the file. The block number goes into the record buffer. Example: 1000 bytes of
// text plus two 0x1A pad to 1024 bytes, or two blocks; written at block 5, the next free block
// becomes 7 and the pointer is "         5".
void Tabela::gravarMemos() {
    if (memosPendentes_.empty()) return;
    guardaOriginal();
    try {
        for (auto& [campo, texto] : memosPendentes_) {
            const CampoInfo& c = campos_[campo];
            std::string bloco(10, ' ');
            // An empty text clears the pointer. The blocks of the previous text are left in the
            // file.
            if (!texto.empty()) {
                uint8_t h[4];
                memo_.lerExato(0, h, 4);
                uint32_t livre = u32(h);
                uint64_t fimArquivo = (memo_.tamanho() + kBlocoMemo - 1) / kBlocoMemo;
                if (livre < fimArquivo) livre = static_cast<uint32_t>(fimArquivo);
                // Block 0 is the header, so a memo is never written there.
                if (livre == 0) livre = 1;
                std::string dados = texto + "\x1A\x1A";
                dados.resize((dados.size() + kBlocoMemo - 1) / kBlocoMemo * kBlocoMemo, '\0');
                memo_.escrever(static_cast<uint64_t>(livre) * kBlocoMemo, dados.data(),
                               dados.size());
                uint32_t proximo = livre + static_cast<uint32_t>(dados.size() / kBlocoMemo);
                p32(h, proximo);
                memo_.escrever(0, h, 4);
                std::string n = std::to_string(livre);
                bloco = std::string(10 - n.size(), ' ') + n;
            }
            std::memcpy(reg_.data() + c.deslocamento, bloco.data(), 10);
        }
    } catch (const io::ErroIo& e) {
        throw ErroDbf(eGravar, e.what());
    }
    memosPendentes_.clear();
}

// The header's date of last update, with the record count of an append. A record changed in
// place writes the date alone, and only when the header does not have today's already: the
// count is left to the writers that append (the one read at our lock may be behind theirs).
void Tabela::gravarCabecalho(std::optional<uint32_t> contagem) {
    std::time_t agora = std::time(nullptr);
    std::tm tm{};
    localtime_r(&agora, &tm);
    if (!contagem && ano_ == 1900 + tm.tm_year && mes_ == tm.tm_mon + 1 && dia_ == tm.tm_mday)
        return;
    uint8_t h[8];
    h[0] = versao_;
    // The year is stored as years since 1900 (2024 as 124), which abrir reads back as 2024.
    h[1] = static_cast<uint8_t>(tm.tm_year);
    h[2] = static_cast<uint8_t>(tm.tm_mon + 1);
    h[3] = static_cast<uint8_t>(tm.tm_mday);
    try {
        if (contagem) {
            p32(h + 4, *contagem);
            arq_.escrever(0, h, sizeof h);
        } else {
            // Only bytes 1 to 3, the date, are written, so the count on disk stays as other
            // writers set it.
            arq_.escrever(1, h + 1, 3);
        }
    } catch (const io::ErroIo& e) {
        throw ErroDbf(eGravar, e.what());
    }
    // Cached so that later writes on the same day skip the header.
    ano_ = 1900 + h[1];
    mes_ = h[2];
    dia_ = h[3];
}

// Order of the writes: new index pages (unreferenced), memo blocks (unreferenced), the record
// (and the header count for an append), then each index's root. A failure on the way puts back
// what was already switched, so the files stay as they were.
void Tabela::gravarInterno() {
    exigeGravavel();
    // For an append, rec is the count plus one; incluir has refreshed contagem_ under the append
    // lock.
    bool novo = inclusao_;
    uint32_t rec = novo ? contagem_ + 1 : recno_;
    struct Mudanca {
        Indice* ix;
        std::unique_ptr<Indice::Preparo> p;
    };
    std::vector<Mudanca> mudancas;
    // Copy of the record before this edit. Used for the old keys, for the changed-field test and
    // for restoring on failure.
    std::string original = this->original();
    // A key changed in place takes the append lock too, as an append does: another writer's
    // index pages are read again under it before ours are prepared.
    struct TravaInclusao {
        Tabela* t = nullptr;
        // Releases the append lock on every exit, but only if this method took it.
        ~TravaInclusao() {
            if (t) t->destravar(kBaseBloqueio);
        }
    } trava;
    try {
        for (const auto& ix : indices_) {
            const Expressao& e = ix->expressao();
            // A key that cannot be evaluated blocks the write only for a new record or when a
            // field the expression uses has changed. Otherwise this index is left alone.
            if (!e.avaliavel()) {
                bool muda = novo;
                for (size_t c = 0; c < campos_.size() && !muda; ++c) {
                    const CampoInfo& ci = campos_[c];
                    if (e.usaCampo(c) && std::memcmp(reg_.data() + ci.deslocamento,
                                                     original.data() + ci.deslocamento,
                                                     static_cast<size_t>(ci.largura)) != 0)
                        muda = true;
                }
                if (muda) throw ErroDbf(eExpressao, e.erro() + " (" + ix->caminho() + ")");
                continue;
            }
            std::string kn, kv;
            try {
                kn = e.avaliar(reg_.data(), ix->tamanhoChave(), ix->decimaisChave());
                if (!novo) kv = e.avaliar(original.data(), ix->tamanhoChave(), ix->decimaisChave());
            } catch (const std::exception& ex) {
                throw ErroDbf(eExpressao, std::string(ex.what()) + " (" + ix->caminho() + ")");
            }
            // An unchanged key needs no index change.
            if (!novo && kn == kv) continue;
            // The lock is taken once, at the first index whose key changes, and held until this
            // method returns.
            if (!novo && !trava.t) {
                if (!travar(kBaseBloqueio, true))
                    throw ErroDbf(eBloqueio,
                                  "não foi possível bloquear os índices: " + arq_.caminho());
                trava.t = this;
                indicesDeOutroGravador();
            }
            std::vector<Indice::Operacao> ops;
            // An edit removes the old key and inserts the new one, both for this record number. An
            // append only inserts.
            if (!novo) ops.push_back({false, kv, rec});
            ops.push_back({true, kn, rec});
            mudancas.push_back({ix.get(), ix->preparar(ops)});
        }
    } catch (...) {
        // Nothing has been written yet, so restoring the buffer and the state is enough. A failed
        // append leaves the table at the end.
        reg_ = original;
        copiaOriginal_ = false;
        alterado_ = false;
        inclusao_ = false;
        memosPendentes_.clear();
        if (novo) posicionarFim();
        throw;
    }
    size_t confirmados = 0;
    try {
        // New index pages are written first. confirmar switches the roots only after the record is
        // on disk.
        for (auto& m : mudancas) m.ix->gravarPaginas(*m.p);
        gravarMemos();
        uint64_t pos = tamCab_ + static_cast<uint64_t>(rec - 1) * tamReg_;
        try {
            if (novo) {
                // An append writes the 0x1A end-of-file marker after the record. The next append
                // overwrites it.
                std::string r = reg_ + "\x1A";
                arq_.escrever(pos, r.data(), r.size());
            } else {
                arq_.escrever(pos, reg_.data(), reg_.size());
            }
        } catch (const io::ErroIo& e) {
            throw ErroDbf(eGravar, e.what());
        }
        if (novo) {
            // The count is written after the record, so the header never counts bytes that are not
            // yet written.
            gravarCabecalho(rec);
        } else {
            try {
                gravarCabecalho(std::nullopt);
            } catch (...) {
                // The record is written; only the update date failed to change.
            }
        }
        for (auto& m : mudancas) {
            m.ix->confirmar(*m.p);
            ++confirmados;
        }
    } catch (...) {
        std::string motivo;
        // Roots already switched are put back. Errors while undoing are ignored, so the error
        // rethrown is the first one.
        for (size_t i = 0; i < confirmados; ++i) {
            try {
                mudancas[i].ix->desfazer(*mudancas[i].p);
            } catch (...) {
            }
        }
        try {
            uint64_t pos = tamCab_ + static_cast<uint64_t>(rec - 1) * tamReg_;
            // An append restores the old count, leaving the written bytes beyond it. An edit
            // writes the old record back.
            if (novo)
                gravarCabecalho(contagem_);
            else
                arq_.escrever(pos, original.data(), original.size());
        } catch (...) {
        }
        // The cache may no longer match the file, so all of it is dropped.
        invalidarCache();
        reg_ = original;
        copiaOriginal_ = false;
        alterado_ = false;
        inclusao_ = false;
        memosPendentes_.clear();
        if (novo) posicionarFim();
        throw;
    }
    // Keep the read cache in step with what was written.
    uint64_t pos = tamCab_ + static_cast<uint64_t>(rec - 1) * tamReg_;
    if (novo) {
        // After an append, the blocks that cover the new record may have been read short before,
        // so they are dropped. The size grows by the record plus one byte for the 0x1A.
        size_t b = pos / kBloco;
        size_t bfim = (pos + tamReg_ - 1) / kBloco;
        for (size_t i = b; i <= bfim && i < blocos_.size(); ++i) {
            blocos_[i].reset();
            tamBlocos_[i] = 0;
        }
        contagem_ = rec;
        tamanhoArquivo_ = std::max<uint64_t>(tamanhoArquivo_, pos + tamReg_ + 1);
    } else {
        // An edit overwrote bytes in place, so the cached blocks are patched.
        atualizarBlocos(pos, reg_.data(), tamReg_);
    }
    recno_ = rec;
    eof_ = bof_ = false;
    copiaOriginal_ = false;
    alterado_ = false;
    inclusao_ = false;
    // Changed keys move the record within its index, so the next ordered move finds it again.
    if (!mudancas.empty()) cursorOk_ = false;
}

// Tries to lock one byte. When esperar is set it tries cfg_.tentativasBloqueio times (at least
// once), sleeping cfg_.esperaBloqueioMs between tries. Falhou stops at once with false; any other
// result is retried.
bool Tabela::travar(uint64_t byte, bool esperar) {
    int tentativas = std::max(1, cfg_.tentativasBloqueio);
    if (!esperar) tentativas = 1;
    for (int i = 0; i < tentativas; ++i) {
        auto t = arq_.travar(byte, 1, arq_.gravavel());
        if (t == io::Arquivo::Trava::Obtida) return true;
        if (t == io::Arquivo::Trava::Falhou) return false;
        if (i + 1 < tentativas)
            std::this_thread::sleep_for(std::chrono::milliseconds(cfg_.esperaBloqueioMs));
    }
    return false;
}

void Tabela::destravar(uint64_t byte) { arq_.destravar(byte, 1); }

// Whether another writer changed an index since this handle read it; the index's cached pages
// are dropped then.
bool Tabela::indicesDeOutroGravador() {
    bool outroGravou = false;
    for (auto& ix : indices_)
        if (ix->mudouNoDisco()) {
            ix->invalidarCache();
            outroGravou = true;
        }
    return outroGravou;
}

// Locks record rec, waiting as travar does. A record already locked by this handle returns true at
// once. Returns false when the lock cannot be had.
bool Tabela::bloquear(uint32_t rec) {
    exigeGravavel();
    if (bloqueados_.count(rec)) return true;
    if (!travar(kBaseBloqueio + rec, true)) return false;
    bloqueados_.insert(rec);
    // What another process wrote before our lock is what counts now: the record is read again
    // from the file, and everything cached when another writer changed an index.
    if (rec == recno_ && !eof_ && !alterado_) {
        if (indicesDeOutroGravador()) invalidarCache();
        contagemAtualizada();
        renovarRegistro(rec);
        carregar(rec);
    }
    return true;
}

// Writes pending changes and then releases every record lock. The locks are released even when the
// write fails, and the error is rethrown.
void Tabela::desbloquear() {
    try {
        gravar();
    } catch (...) {
        for (uint32_t r : bloqueados_) destravar(kBaseBloqueio + r);
        bloqueados_.clear();
        throw;
    }
    for (uint32_t r : bloqueados_) destravar(kBaseBloqueio + r);
    bloqueados_.clear();
}

// Opens an index file, found ignoring case, and registers it. Every write then keeps it up to
// date, and atribuir checks its expression. The table keeps ownership of the returned index.
Indice* Tabela::abrirIndice(const std::string& caminho) {
    std::string dir, nome;
    separaCaminho(caminho, dir, nome);
    std::string achado = achaArquivo(dir, nome);
    if (achado.empty()) throw ErroDbf(eAbrir, "índice não encontrado: " + dir + nome);
    auto ix = Indice::abrir(*this, achado);
    indices_.push_back(std::move(ix));
    return indices_.back().get();
}

}  // namespace tecora::dbf
