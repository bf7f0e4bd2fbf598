/*
 * Writes new dBASE tables and Clipper indexes in a single pass. GravadorTabela lays out the field
 * descriptors and creates the .dbf, plus a .dbt when any field is a memo, in its constructor. It
 * packs each record given to adicionar into a buffer that is flushed every mebibyte, and writes
 * the main 32-byte header only in fechar, because the record count and the memo's next free block
 * are known only then. criarIndice reads every record of an open table, evaluates the key
 * expression on each, sorts the (key, record) pairs and builds the B-tree bottom-up, leaves first.
 */
#include "dbf/criacao.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/codepage.h"

namespace tecora::dbf {

namespace {

// Size of every .ntx page, the header page included; tree pages start at this offset.
constexpr uint32_t kPagina = 1024;

// Little-endian stores, as both file formats require: p16 writes two bytes and p32 writes four.
void p16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void p32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Strips the extension only when the last dot follows the last slash: "dados/x.dbf" gives
// "dados/x", while "a.b/x" is returned unchanged.
std::string semExtensao(const std::string& c) {
    auto ponto = c.rfind('.');
    auto barra = c.rfind('/');
    if (ponto == std::string::npos || (barra != std::string::npos && ponto < barra)) return c;
    return c.substr(0, ponto);
}

}  // namespace

// Code-page conversion failures are rethrown as ErroDbf carrying the field's name, so callers see
// one error type; the byte layout is left to formatarBytes.
std::string formatarCampo(const CampoInfo& c, const std::string& utf8, int pagina) {
    std::string bytes;
    try {
        bytes = codepage::deUtf8(utf8, pagina);
    } catch (const codepage::ErroCodigoPagina& e) {
        throw ErroDbf(eValor, "campo " + c.nome + ": " + e.what());
    }
    return formatarBytes(c, bytes);
}

GravadorTabela::GravadorTabela(const std::string& caminhoDbf, const std::vector<CampoNovo>& campos,
                               uint8_t driver, int pagina)
    : pagina_(pagina), driver_(driver) {
    // Offsets start at 1 because byte 0 of each record holds the deletion flag; fields C10 and N8
    // get offsets 1 and 11 and a record size of 19.
    size_t desloc = 1;
    bool temMemo = false;
    for (const auto& c : campos) {
        CampoInfo i;
        i.nome = c.nome;
        i.tipo = c.tipo;
        i.largura = c.largura;
        i.decimais = c.decimais;
        i.deslocamento = desloc;
        desloc += static_cast<size_t>(c.largura);
        temMemo = temMemo || c.tipo == 'M';
        // A descriptor holds the name in bytes 0 to 10 and the type at byte 11, so a name of at
        // most 10 bytes always keeps a zero byte after it.
        if (c.nome.empty() || c.nome.size() > 10)
            throw ErroDbf(eParametro, "nome de campo inválido: " + c.nome);
        campos_.push_back(i);
    }
    tamReg_ = static_cast<uint32_t>(desloc);
    // A 32-byte main header, one 32-byte descriptor per field and the 0x0D terminator: two fields
    // give 97 bytes.
    tamCab_ = static_cast<uint32_t>(32 + 32 * campos.size() + 1);
    try {
        arq_ = io::Arquivo::abrir(caminhoDbf, io::Modo::Criar);
        if (temMemo) {
            memo_ = io::Arquivo::abrir(semExtensao(caminhoDbf) + ".dbt", io::Modo::Criar);
            // The memo header's first word is the next free block, 1 here, so block 0 stays
            // reserved for the 512-byte header itself.
            std::vector<uint8_t> h(512, 0);
            p32(h.data(), 1);
            h[16] = 3;  // dBASE III
            memo_.escrever(0, h.data(), h.size());
        }
        std::vector<uint8_t> cab(tamCab_, 0);
        for (size_t i = 0; i < campos_.size(); ++i) {
            uint8_t* d = cab.data() + 32 + 32 * i;
            std::memcpy(d, campos_[i].nome.data(), campos_[i].nome.size());
            d[11] = static_cast<uint8_t>(campos_[i].tipo);
            // Character fields store their width as a 16-bit value across bytes 16 and 17, so
            // widths above 255 fit; other types keep the width and the decimals there.
            if (campos_[i].tipo == 'C') {
                d[16] = static_cast<uint8_t>(campos_[i].largura % 256);
                d[17] = static_cast<uint8_t>(campos_[i].largura / 256);
            } else {
                d[16] = static_cast<uint8_t>(campos_[i].largura);
                d[17] = static_cast<uint8_t>(campos_[i].decimais);
            }
        }
        cab[tamCab_ - 1] = 0x0D;
        arq_.escrever(0, cab.data(), cab.size());
    } catch (const io::ErroIo& e) {
        throw ErroDbf(eGravar, e.what());
    }
    // Records begin right after the header; the first 32 header bytes stay zero until fechar.
    posicao_ = tamCab_;
}

// Exceptions are swallowed because a destructor must not throw; call fechar explicitly to see
// write errors.
GravadorTabela::~GravadorTabela() {
    try {
        fechar();
    } catch (...) {
    }
}

void GravadorTabela::adicionar(const std::vector<std::string>& valores, bool apagado) {
    if (valores.size() != campos_.size())
        throw ErroDbf(eParametro, "número de valores difere do de campos");
    // The record starts as all spaces, so memo slots without text stay blank.
    std::string r(tamReg_, ' ');
    r[0] = apagado ? '*' : ' ';
    for (size_t i = 0; i < campos_.size(); ++i) {
        const CampoInfo& c = campos_[i];
        std::string v;
        // A memo field stores only its first block number, right-aligned in 10 bytes; empty text
        // leaves the slot blank and uses no block.
        if (c.tipo == 'M') {
            v.assign(10, ' ');
            if (!valores[i].empty()) {
                // The text is closed by two 0x1A bytes and padded with NULs to whole 512-byte
                // blocks. For example, 700 bytes become 702, then 1024, taking two blocks: if
                // proximoBloco_ was 1, the field reads "         1" and the next memo starts at
                // block 3.
                std::string dados = codepage::deUtf8(valores[i], pagina_) + "\x1A\x1A";
                dados.resize((dados.size() + 511) / 512 * 512, '\0');
                try {
                    memo_.escrever(static_cast<uint64_t>(proximoBloco_) * 512, dados.data(),
                                   dados.size());
                } catch (const io::ErroIo& e) {
                    throw ErroDbf(eGravar, e.what());
                }
                std::string n = std::to_string(proximoBloco_);
                v.replace(10 - n.size(), n.size(), n);
                proximoBloco_ += static_cast<uint32_t>(dados.size() / 512);
            }
        } else {
            v = formatarCampo(c, valores[i], pagina_);
        }
        std::memcpy(r.data() + c.deslocamento, v.data(), v.size());
    }
    buffer_ += r;
    ++contagem_;
    // Records pile up in memory and are written at posicao_ once the buffer reaches 1 MiB;
    // whatever remains goes out in fechar.
    if (buffer_.size() >= (1u << 20)) {
        try {
            arq_.escrever(posicao_, buffer_.data(), buffer_.size());
        } catch (const io::ErroIo& e) {
            throw ErroDbf(eGravar, e.what());
        }
        posicao_ += buffer_.size();
        buffer_.clear();
    }
}

void GravadorTabela::fechar() {
    // fechado_ is set before any write, so a second call, including the one from the destructor,
    // does nothing even when the first one failed.
    if (fechado_) return;
    fechado_ = true;
    // 0x1A marks the end of the record area.
    buffer_ += '\x1A';
    std::time_t agora = std::time(nullptr);
    std::tm tm{};
    localtime_r(&agora, &tm);
    uint8_t h[32] = {};
    // Version byte 0x83 announces a memo file and 0x03 a plain table; the next bytes hold the year
    // counted from 1900, the month and the day.
    h[0] = memo_.aberto() ? 0x83 : 0x03;
    h[1] = static_cast<uint8_t>(tm.tm_year);
    h[2] = static_cast<uint8_t>(tm.tm_mon + 1);
    h[3] = static_cast<uint8_t>(tm.tm_mday);
    p32(h + 4, contagem_);
    p16(h + 8, static_cast<uint16_t>(tamCab_));
    p16(h + 10, static_cast<uint16_t>(tamReg_));
    h[29] = driver_;
    try {
        // Pending records go out before the header; the memo header then gets the final next free
        // block, so later appends start past the memos already written.
        arq_.escrever(posicao_, buffer_.data(), buffer_.size());
        arq_.escrever(0, h, sizeof h);
        if (memo_.aberto()) {
            uint8_t m[4];
            p32(m, proximoBloco_);
            memo_.escrever(0, m, 4);
            memo_.fechar();
        }
        arq_.fechar();
    } catch (const io::ErroIo& e) {
        throw ErroDbf(eGravar, e.what());
    }
}

void criarIndice(Tabela& t, const std::string& caminhoNtx, const std::string& texto) {
    Expressao e = Expressao::compilar(texto, t.campos());
    // The expression runs on a blank record to learn the key's width and decimals. TRIM(NOME), for
    // instance, gives an empty key there and is refused for its length of 0.
    if (!e.avaliavel()) throw ErroDbf(eExpressao, e.erro());
    std::string branco(t.tamanhoRegistro(), ' ');
    int dec = 0;
    size_t tamChave = e.avaliarBruto(branco.data(), dec).size();
    if (tamChave == 0 || tamChave > 250)
        throw ErroDbf(eExpressao, "tamanho de chave inválido: " + texto);
    uint32_t cont = t.contagemAtualizada();
    std::vector<std::pair<std::string, uint32_t>> chaves;
    chaves.reserve(cont);
    std::string reg(t.tamanhoRegistro(), ' ');
    // Every record from 1 to the current count is indexed, deleted ones included; the sort orders
    // equal keys by record number.
    for (uint32_t r = 1; r <= cont; ++r) {
        t.lerRegistro(r, reg.data());
        chaves.emplace_back(e.avaliar(reg.data(), tamChave, dec), r);
    }
    std::sort(chaves.begin(), chaves.end());

    // Each item is a 4-byte child page offset, a 4-byte record number and the key. With a 10-byte
    // key an item takes 18 bytes, so (1024 - 4) / 20 - 1 = 50 keys fit a page (the count is kept
    // even). Items start at 2 + 2 * 51 = 104, after the count word and the offset table.
    size_t tamItem = tamChave + 8;
    int maxItem = static_cast<int>((kPagina - 4) / (tamItem + 2)) - 1;
    maxItem -= maxItem % 2;
    size_t inicio = 2 + 2 * static_cast<size_t>(maxItem + 1);
    std::string paginas;
    auto pagina =
        [&](const std::vector<std::pair<const std::pair<std::string, uint32_t>*, uint32_t>>& itens,
            uint32_t ultimo) {
            // Pages are appended in order after the header page, so a page's file offset is 1024
            // plus the bytes already built.
            uint32_t off = kPagina + static_cast<uint32_t>(paginas.size());
            std::string b(kPagina, '\0');
            auto* p = reinterpret_cast<uint8_t*>(b.data());
            p16(p, static_cast<uint16_t>(itens.size()));
            for (int i = 0; i <= maxItem; ++i)
                p16(p + 2 + 2 * i, static_cast<uint16_t>(inicio + i * tamItem));
            // One slot more than the number of keys is filled: the extra slot holds only the child
            // page to the right of the last key, which is 0 on leaves.
            for (size_t i = 0; i <= itens.size(); ++i) {
                uint8_t* it = p + inicio + i * tamItem;
                if (i < itens.size()) {
                    p32(it, itens[i].second);
                    p32(it + 4, itens[i].first->second);
                    std::memcpy(it + 8, itens[i].first->first.data(), tamChave);
                } else {
                    p32(it, ultimo);
                }
            }
            paginas += b;
            return off;
        };

    // Bottom-up: a level is a list of child pages with one separator key between neighbours.
    using Item = std::pair<const std::pair<std::string, uint32_t>*, uint32_t>;
    std::vector<const std::pair<std::string, uint32_t>*> seps;
    std::vector<uint32_t> filhos;
    size_t n = chaves.size();
    size_t m = static_cast<size_t>(maxItem);
    // Up to m keys, or none, fit one leaf that is also the root. Otherwise every leaf but the last
    // gives one key up as a separator: with m=50 and n=200 there are (201 + 50) / 51 = 4 leaves,
    // holding 50, 49, 49 and 49 keys, plus 3 separators.
    if (n <= m) {
        std::vector<Item> itens;
        for (auto& k : chaves) itens.push_back({&k, 0});
        filhos.push_back(pagina(itens, 0));
    } else {
        size_t folhas = (n + 1 + m) / (m + 1);
        size_t chavesFolhas = n - (folhas - 1);
        size_t pos = 0;
        for (size_t f = 0; f < folhas; ++f) {
            size_t q = chavesFolhas / folhas + (f < chavesFolhas % folhas ? 1 : 0);
            std::vector<Item> itens;
            for (size_t i = 0; i < q; ++i) itens.push_back({&chaves[pos++], 0});
            filhos.push_back(pagina(itens, 0));
            if (f + 1 < folhas) seps.push_back(&chaves[pos++]);
        }
    }
    // Each level groups its children under parents of up to m+1 children. seps[pos] lies between
    // filhos[pos] and filhos[pos+1]; a parent takes the separators to the left of its children,
    // and the one after its last child moves up a level. This repeats until one page, the root,
    // remains.
    while (filhos.size() > 1) {
        std::vector<uint32_t> novosFilhos;
        std::vector<const std::pair<std::string, uint32_t>*> novosSeps;
        size_t c = filhos.size();
        size_t pais = (c + m) / (m + 1);
        size_t pos = 0;
        for (size_t f = 0; f < pais; ++f) {
            size_t q = c / pais + (f < c % pais ? 1 : 0);  // children of this parent
            std::vector<Item> itens;
            for (size_t i = 0; i + 1 < q; ++i) {
                itens.push_back({seps[pos], filhos[pos]});
                ++pos;
            }
            uint32_t ultimo = filhos[pos];
            novosFilhos.push_back(pagina(itens, ultimo));
            if (f + 1 < pais) novosSeps.push_back(seps[pos]);
            ++pos;
        }
        filhos = std::move(novosFilhos);
        seps = std::move(novosSeps);
    }
    // The header page holds signature 6, version 1, the root offset, the item and key sizes, the
    // decimals, the page capacity and half of it, then up to 255 bytes of the expression text at
    // offset 22.
    uint8_t h[kPagina] = {};
    p16(h, 6);
    p16(h + 2, 1);
    p32(h + 4, filhos[0]);
    p16(h + 12, static_cast<uint16_t>(tamItem));
    p16(h + 14, static_cast<uint16_t>(tamChave));
    p16(h + 16, static_cast<uint16_t>(dec));
    p16(h + 18, static_cast<uint16_t>(maxItem));
    p16(h + 20, static_cast<uint16_t>(maxItem / 2));
    std::memcpy(h + 22, texto.data(), std::min<size_t>(texto.size(), 255));
    try {
        io::Arquivo a = io::Arquivo::abrir(caminhoNtx, io::Modo::Criar);
        a.escrever(0, h, sizeof h);
        a.escrever(kPagina, paginas.data(), paginas.size());
    } catch (const io::ErroIo& x) {
        throw ErroDbf(eGravar, x.what());
    }
}

}  // namespace tecora::dbf
