// Clipper .ntx: a 1024-byte header, then 1024-byte pages. A page holds a key count, a table of
// item offsets (max_item + 1 entries) and items of (left page, record number, key); the item
// after the last key carries only the rightmost child pointer. Leaves have null pointers.
#include <algorithm>
#include <cstring>
#include <set>

#include "dbf/tabela.h"

namespace tecora::dbf {

namespace {

// Size of the header and of every page; a valid page offset is a non-zero multiple of it that ends
// inside the file.
constexpr uint32_t kPagina = 1024;
// Deepest path accepted in a descent; going deeper is reported as a cycle. It also sizes the fixed
// bound arrays in quadrosMantidos, which is why empilha never lets pilha_ grow past it.
constexpr size_t kProfundidadeMax = 32;

// Fields are little-endian: bytes 0x34, 0x12 read as 0x1234.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Inverse of u16: writes the low byte first.
void p16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void p32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Keeps the name part that separaCaminho splits off, drops everything from its last dot, and
// upper-cases it byte by byte; a name part "clientes.ntx" gives "CLIENTES", and "a.b.ntx" gives
// "A.B".
std::string baseMaiuscula(const std::string& caminho) {
    std::string dir, nome;
    separaCaminho(caminho, dir, nome);
    auto ponto = nome.rfind('.');
    if (ponto != std::string::npos) nome.resize(ponto);
    for (auto& c : nome) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return nome;
}

}  // namespace

// Never returns: it always throws eFormato with the file path and the reason, so callers can treat
// a call as the end of the method.
void Indice::corrompido(const std::string& motivo) const {
    throw ErroDbf(eFormato, "índice corrompido " + arq_.caminho() + ": " + motivo);
}

// Read-write is tried first; only EACCES or EROFS fall back to read-only, and any other open error
// is raised as eAbrir. The unique_ptr owns the new index, so every throw below frees it.
std::unique_ptr<Indice> Indice::abrir(Tabela& tabela, const std::string& caminho) {
    std::unique_ptr<Indice> ix(new Indice(tabela));
    try {
        ix->arq_ = io::Arquivo::abrir(caminho, io::Modo::LeituraEscrita);
    } catch (const io::ErroIo& e) {
        if (e.codigo() != EACCES && e.codigo() != EROFS) throw ErroDbf(eAbrir, e.what());
        try {
            ix->arq_ = io::Arquivo::abrir(caminho, io::Modo::Leitura);
        } catch (const io::ErroIo& e2) {
            throw ErroDbf(eAbrir, e2.what());
        }
    }
    uint8_t h[kPagina];
    try {
        ix->tamanho_ = ix->arq_.tamanho();
        // A file shorter than one page cannot hold the header. This throws ErroDbf, which the
        // catch below does not take, so it leaves as eFormato and not eLer.
        if (ix->tamanho_ < kPagina) ix->corrompido("cabeçalho incompleto");
        ix->arq_.lerExato(0, h, kPagina);
    } catch (const io::ErroIo& e) {
        throw ErroDbf(eLer, e.what());
    }
    uint16_t assinatura = u16(h);
    // Only signatures 6 and 7 are accepted.
    if (assinatura != 6 && assinatura != 7) ix->corrompido("assinatura desconhecida");
    // versao_, raiz_ and tamanho_ are the snapshot that mudouNoDisco compares against later.
    ix->versao_ = u16(h + 2);
    ix->raiz_ = u32(h + 4);
    ix->tamItem_ = u16(h + 12);
    ix->tamChave_ = u16(h + 14);
    ix->decChave_ = u16(h + 16);
    ix->maxItem_ = u16(h + 18);
    // An item is a 4-byte child pointer, a 4-byte record number and the key, so the item size must
    // be the key size plus 8.
    if (ix->tamChave_ == 0 || ix->tamChave_ > 256 || ix->tamItem_ != ix->tamChave_ + 8)
        ix->corrompido("tamanho de chave inválido");
    // The page must fit the count, maxItem + 1 offsets and maxItem + 1 items. With key 10 (item
    // 18), maxItem 50 needs 2 + 102 + 918 = 1022 bytes and passes, while 51 needs 1042 and is
    // rejected.
    if (ix->maxItem_ < 2 ||
        2 + 2 * (ix->maxItem_ + 1) + (ix->maxItem_ + 1) * ix->tamItem_ > kPagina)
        ix->corrompido("número de chaves por página inválido");
    // The root has to be a whole page after the header and lie entirely inside the file.
    if (ix->raiz_ < kPagina || ix->raiz_ % kPagina != 0 || ix->raiz_ + kPagina > ix->tamanho_)
        ix->corrompido("raiz fora do arquivo");
    // The key expression sits at offset 22, at most 256 bytes, and ends at the first NUL.
    const char* texto = reinterpret_cast<const char*>(h + 22);
    std::string expr(texto, strnlen(texto, 256));
    if (expr.empty()) ix->corrompido("expressão de chave vazia");
    // Only recorded here; preparar refuses to change a unique index.
    ix->unico_ = h[278] != 0;
    if (h[280] != 0) throw ErroDbf(eFormato, "índice descendente não suportado: " + caminho);
    if (h[282] != 0) throw ErroDbf(eFormato, "índice condicional (FOR) não suportado: " + caminho);
    // The compiled expression is stored even when it cannot be evaluated, so such an index can
    // still be read and sought.
    ix->expr_ = Expressao::compilar(expr, tabela.campos());
    ix->dimensionarCache();
    return ix;
}

Indice::~Indice() = default;

std::string Indice::nome() const { return baseMaiuscula(arq_.caminho()); }

// Rereads the version at offset 2 and the root at offset 4 and checks the file size; any
// difference from the snapshot means another writer changed the file.
bool Indice::mudouNoDisco() {
    try {
        uint8_t h[8];
        arq_.lerExato(0, h, 8);
        return u16(h + 2) != versao_ || u32(h + 4) != raiz_ || arq_.tamanho() != tamanho_;
    } catch (const io::ErroIo&) {
        return true;  // read again; the next page read reports the failure
    }
}

// Drops the path, the page cache and the structure check. It adopts the new root, version and size
// only when the root passes the same bounds test as in abrir; otherwise the old values stay. Since
// estado_ was cleared, the resize below marks every page kAusente.
void Indice::invalidarCache() {
    pilha_.clear();
    estruturaOk_ = false;
    janelas_.clear();
    estado_.clear();
    try {
        uint8_t h[8];
        arq_.lerExato(0, h, 8);
        uint32_t r = u32(h + 4);
        uint64_t t = arq_.tamanho();
        if (r >= kPagina && r % kPagina == 0 && r + kPagina <= t) {
            raiz_ = r;
            versao_ = u16(h + 2);
            tamanho_ = t;
        }
    } catch (const io::ErroIo&) {
        // keep what we had; the next page read reports the failure
    }
    dimensionarCache();
}

// One state per page, counting the header page, and one window per kPaginasJanela pages, rounded
// up. For example, 10 pages in windows of 4 would need 3 windows. Resizing keeps existing entries,
// so growth after confirmar keeps the windows already loaded.
void Indice::dimensionarCache() {
    estado_.resize(tamanho_ / kPagina, kAusente);
    janelas_.resize((estado_.size() + kPaginasJanela - 1) / kPaginasJanela);
}

// Checks the count and all cont + 1 item offsets, since the extra item holds the rightmost
// pointer. Every item must lie after the offset table and fit in the page. Child pointers must be
// either all zero (a leaf) or all non-zero, and each non-zero pointer must be a page inside the
// file.
void Indice::validarPagina(const uint8_t* p, uint32_t off) const {
    int cont = u16(p);
    if (cont > maxItem_) corrompido("página " + std::to_string(off) + " com chaves demais");
    size_t inicio = 2 + 2 * static_cast<size_t>(maxItem_ + 1);
    bool folha = false;
    for (int i = 0; i <= cont; ++i) {
        size_t o = u16(p + 2 + 2 * i);
        if (o < inicio || o + tamItem_ > kPagina)
            corrompido("página " + std::to_string(off) + " com item fora da página");
        uint32_t f = u32(p + o);
        if (i == 0) folha = f == 0;
        if ((f == 0) != folha)
            corrompido("página " + std::to_string(off) + " mistura folha e nó interno");
        if (f != 0 && (f < kPagina || f % kPagina != 0 || f + kPagina > tamanho_))
            corrompido("página " + std::to_string(off) + " aponta para fora do arquivo");
    }
}

// Returns a pointer into the cached window buffer. The pointer stays valid while janelas_ grows,
// since only the unique_ptrs move, and lasts until invalidarCache clears the cache. Each page is
// validated once and then marked kValidada.
const uint8_t* Indice::carregarPagina(uint32_t off) {
    size_t k = off / kPagina;
    if (off < kPagina || off % kPagina != 0 || off + kPagina > tamanho_ || k >= estado_.size())
        corrompido("página " + std::to_string(off) + " fora do arquivo");
    size_t j = k / kPaginasJanela;
    size_t primeira = j * kPaginasJanela;
    try {
        if (!janelas_[j]) {
            // One read for the whole window: pages near each other are used together.
            auto b = std::make_unique_for_overwrite<uint8_t[]>(kPaginasJanela * kPagina);
            // The last window may be partial: only pages inside the file are requested.
            size_t paginas = std::min(kPaginasJanela, estado_.size() - primeira);
            size_t lidos =
                arq_.ler(static_cast<uint64_t>(primeira) * kPagina, b.get(), paginas * kPagina);
            janelas_[j] = std::move(b);
            // Only whole pages the read actually returned become kLida. A short read leaves the
            // rest kAusente, and each of those is read on its own just below.
            for (size_t i = 0; i < lidos / kPagina; ++i) estado_[primeira + i] = kLida;
        }
        if (estado_[k] == kAusente) {
            arq_.lerExato(off, janelas_[j].get() + (k - primeira) * kPagina, kPagina);
            estado_[k] = kLida;
        }
    } catch (const io::ErroIo& e) {
        throw ErroDbf(eLer, e.what());
    }
    const uint8_t* p = janelas_[j].get() + (k - primeira) * kPagina;
    if (estado_[k] != kValidada) {
        validarPagina(p, off);
        estado_[k] = kValidada;
    }
    return p;
}

// The child pointer is the first 4 bytes of the item. Index n(p) gives the rightmost child, held
// by the extra item.
uint32_t Indice::filho(const uint8_t* p, int i) const { return u32(item(p, i)); }

// Precondition: a current position exists (pilha_ not empty). The record number is bytes 4 to 7 of
// the item.
uint32_t Indice::recno() const {
    const Quadro& q = pilha_.back();
    return u32(item(q.p, q.i) + 4);
}

// Looks only inside the current page. For example, at i = 3 on a 4-key page, d = 1 gives i = 4 and
// so returns 0, as does having no position.
uint32_t Indice::recnoAdiante(int d) const {
    if (pilha_.empty()) return 0;
    const Quadro& q = pilha_.back();
    int i = q.i + d;
    return i >= 0 && i < n(q.p) ? u32(item(q.p, i) + 4) : 0;
}

// The view points into the cached page; it is valid only until the cache is dropped or reloaded.
std::string_view Indice::chave() const {
    const Quadro& q = pilha_.back();
    return {reinterpret_cast<const char*>(item(q.p, q.i) + 8), tamChave_};
}

// The path is cleared before throwing, so no half-built position survives the error.
void Indice::empilha(uint32_t off, int i) {
    if (pilha_.size() >= kProfundidadeMax) {
        pilha_.clear();
        corrompido("ciclo ou profundidade impossível na árvore");
    }
    pilha_.push_back({off, i, pagina(off)});
}

// Pushes index 0 at every level down to the leaf, which places the position on the smallest key of
// the subtree.
void Indice::descerEsquerda(uint32_t off) {
    for (;;) {
        empilha(off, 0);
        uint32_t f = filho(pilha_.back().p, 0);
        if (f == 0) return;
        off = f;
    }
}

// Inner pages keep index cont (the rightmost child). In the leaf the index becomes cont - 1, the
// last key; an empty leaf gives -1, which acertaRecuando then climbs from.
void Indice::descerDireita(uint32_t off) {
    for (;;) {
        empilha(off, 0);
        Quadro& q = pilha_.back();
        int cont = n(q.p);
        q.i = cont;
        uint32_t f = filho(q.p, cont);
        if (f == 0) {
            q.i = cont - 1;
            return;
        }
        off = f;
    }
}

// After a move to the right inside a page: climb while the index runs past the keys.
bool Indice::acertaAvancando() {
    while (!pilha_.empty() && pilha_.back().i >= n(pilha_.back().p)) pilha_.pop_back();
    // False means the walk ran past the last key: the path is empty, which is the end of the
    // index.
    return !pilha_.empty();
}

// Climbs while a frame ran off the left end. A parent's index records the child taken, so the key
// on its left is index - 1: after coming up from child 2, the position becomes key 1.
bool Indice::acertaRecuando() {
    while (!pilha_.empty() && pilha_.back().i < 0) {
        pilha_.pop_back();
        if (!pilha_.empty()) pilha_.back().i -= 1;  // key left of the child we came from
    }
    return !pilha_.empty();
}

// An empty root leaf gives i = 0 >= n = 0, so acertaAvancando empties the path and this returns
// false.
bool Indice::primeiro() {
    pilha_.clear();
    descerEsquerda(raiz_);
    return acertaAvancando();
}

bool Indice::ultimo() {
    pilha_.clear();
    descerDireita(raiz_);
    return acertaRecuando();
}

// In-order successor. The child right of key i is child i + 1; its leftmost key comes next, and if
// it is absent the next key in the same page does. The index is bumped before descerEsquerda
// pushes frames, because push_back may move the vector and leave q dangling.
bool Indice::proximo() {
    if (pilha_.empty()) return false;
    Quadro& q = pilha_.back();
    uint32_t f = filho(q.p, q.i + 1);
    q.i += 1;
    if (f != 0) descerEsquerda(f);
    return acertaAvancando();
}

// In-order predecessor. Child i lies left of key i, so its rightmost key comes first. The frame
// above keeps index i as "child taken", and acertaRecuando later turns that into key i - 1.
bool Indice::anterior() {
    if (pilha_.empty()) return false;
    Quadro& q = pilha_.back();
    uint32_t f = filho(q.p, q.i);
    if (f != 0) {
        descerDireita(f);
    } else {
        q.i -= 1;
    }
    return acertaRecuando();
}

// Keys are sorted along the walk, so the page of frame j holds every key after the nearest
// separator left of the path above it and up to the nearest one right of it. Keys sought in
// ascending order mostly fall in the page of the last position: the deepest frame whose range
// holds the key is where a descent from the root would pass too. Returns how many frames of the
// current path such a descent shares (0: start at the root).
size_t Indice::quadrosMantidos(std::string_view k) const {
    size_t t = pilha_.size();
    if (t <= 1) return 0;
    // Sized by kProfundidadeMax, which empilha guarantees pilha_ never exceeds.
    const uint8_t* esq[kProfundidadeMax];
    const uint8_t* dir[kProfundidadeMax];
    const uint8_t* e = nullptr;
    const uint8_t* d = nullptr;
    for (size_t a = 0; a < t; ++a) {
        // esq[a] and dir[a] are the nearest separators left and right of the path above frame a;
        // null means unbounded on that side.
        esq[a] = e;
        dir[a] = d;
        // Below the top, a frame's index is the child taken: between keys i - 1 and i.
        const Quadro& q = pilha_[a];
        if (q.i > 0) e = item(q.p, q.i - 1) + 8;
        if (q.i < n(q.p)) d = item(q.p, q.i) + 8;
    }
    // Scans from the deepest frame up for the first whose range holds k: left bound below k, right
    // bound not below it. The left side is strict because keys equal to that separator may sit in
    // the subtree to its left. For example, with root at i = 2 and k between root keys 1 and 2,
    // both frames are kept (returns 2). The root is never tested, since restarting there costs the
    // same.
    for (size_t j = t; j-- > 1;) {
        if ((!esq[j] || std::memcmp(esq[j], k.data(), k.size()) < 0) &&
            (!dir[j] || std::memcmp(dir[j], k.data(), k.size()) >= 0))
            return j + 1;
    }
    return 0;
}

// Index of the first key of page `p` not below `k`; `dica` (or -1) is a likely answer's
// neighbour, tried first.
int Indice::primeiroNaoMenor(const uint8_t* p, std::string_view k, int dica) const {
    int lo = 0, hi = n(p);
    auto menor = [&](int i) { return std::memcmp(item(p, i) + 8, k.data(), k.size()) < 0; };
    if (dica >= 0 && dica < hi) {
        // For keys A C E G, k "D" and dica 1: C is below D, so lo = 2, and E is not below D, so 2
        // is returned without a binary search.
        if (menor(dica)) {
            lo = dica + 1;
            if (lo >= hi || !menor(lo)) return lo;
            // lo was just found below k, so the search starts one further on.
            ++lo;
        } else {
            // The key at dica is not below k, so the answer is at dica or to its left.
            hi = dica;
        }
    }
    while (lo < hi) {
        int m = lo + (hi - lo) / 2;
        if (menor(m))
            lo = m + 1;
        else
            hi = m;
    }
    return lo;
}

// Returns 0 when a key starts with k, 2 when placed on the first greater key, and 3 past the end
// (the path is then empty). Comparisons use only k.size() bytes, so "SMI" is an exact hit on
// "SMITH     ".
int Indice::buscar(std::string_view k) {
    if (k.size() > tamChave_) k = k.substr(0, tamChave_);
    // The commonest case first: the key right after the current one in its leaf. Keys are
    // sorted along the walk, so it is the first not below k when the current one is below.
    if (!pilha_.empty()) {
        Quadro& q = pilha_.back();
        // The fast path applies only in a leaf (child 0 is null), with the next key in the same
        // page and the current key below k.
        if (q.i + 1 < n(q.p) && filho(q.p, 0) == 0 &&
            std::memcmp(item(q.p, q.i) + 8, k.data(), k.size()) < 0) {
            int c = std::memcmp(item(q.p, q.i + 1) + 8, k.data(), k.size());
            if (c >= 0) {
                q.i += 1;
                return c == 0 ? 0 : 2;
            }
        }
    }
    size_t mantidos = quadrosMantidos(k);
    int dica = -1;
    if (mantidos == 0) {
        pilha_.clear();
        empilha(raiz_, 0);
    } else {
        pilha_.resize(mantidos);
        // The kept frame's index was the child taken, so it serves as the hint for the lower
        // bound.
        dica = pilha_.back().i;
    }
    for (;;) {
        Quadro& q = pilha_.back();
        // In an inner page the first key not below k also names the child to descend into: child i
        // lies left of key i, where keys equal to k may also be.
        q.i = primeiroNaoMenor(q.p, k, dica);
        dica = -1;
        uint32_t f = filho(q.p, q.i);
        if (f == 0) break;
        empilha(f, 0);
        // The search below touches lines all over the page: ask for all of them at once.
        for (uint32_t l = 0; l < kPagina; l += 64) __builtin_prefetch(pilha_.back().p + l);
    }
    // If every key of the leaf is below k, acertaAvancando climbs to the separator above, which is
    // the next key in order.
    if (!acertaAvancando()) return 3;
    return std::memcmp(chave().data(), k.data(), k.size()) == 0 ? 0 : 2;
}

// After the seek, the keys equal to k are walked in order until the record matches. The whole key
// is compared here, so only a k of tamChave_ bytes can match. On failure the position is cleared.
bool Indice::posicionar(std::string_view k, uint32_t rec) {
    if (buscar(k) != 0) return false;
    while (valido() && chave() == k) {
        if (recno() == rec) return true;
        proximo();
    }
    pilha_.clear();
    return false;
}

// ---- maintenance ----

struct ItemM {
    uint32_t filho;
    uint32_t rec;
    std::string chave;
};
// In-memory page: itens holds the keys with their left children, and ultimo is the rightmost
// child. ptr(i) with i == size returns ultimo, mirroring the on-disk extra item.
struct NoM {
    std::vector<ItemM> itens;
    uint32_t ultimo = 0;
    uint32_t ptr(size_t i) const { return i < itens.size() ? itens[i].filho : ultimo; }
    void defPtr(size_t i, uint32_t v) {
        if (i < itens.size())
            itens[i].filho = v;
        else
            ultimo = v;
    }
};

// Copy-on-write edit of the tree. Old pages are read through ver but never changed. Every changed
// or new page gets an offset from alocar at or past the old end of the file, so terminar produces
// pages and a new root that confirmar then publishes in the header.
class Transacao {
  public:
    // The first new page starts at the file size rounded up to a page: 10250 bytes give 11264.
    explicit Transacao(Indice& ix)
        : ix_(ix),
          raiz_(ix.raiz_),
          proximo_(static_cast<uint32_t>((ix.tamanho_ + kPagina - 1) / kPagina * kPagina)) {}

    // Items are ordered by key, then by record number, so duplicates of a key sit in record order.
    // The descent stops past every item not greater than (k, rec). The path is then copied, the
    // item is inserted into the leaf, and any overfull page is split on the way back up.
    void inserir(const std::string& k, uint32_t rec) {
        std::vector<std::pair<uint32_t, size_t>> cam;
        uint32_t off = raiz_;
        for (;;) {
            if (cam.size() >= kProfundidadeMax) ix_.corrompido("ciclo na árvore");
            const NoM& no = ver(off);
            size_t i = 0;
            while (i < no.itens.size()) {
                int c = std::memcmp(no.itens[i].chave.data(), k.data(), k.size());
                // preparar has already checked that k is exactly tamChave_ bytes long, so this
                // prefix compare is a full key compare.
                if (c > 0 || (c == 0 && no.itens[i].rec > rec)) break;
                ++i;
            }
            cam.push_back({off, i});
            uint32_t f = no.ptr(i);
            if (f == 0) break;
            off = f;
        }
        copiarCaminho(cam);
        NoM& folha = novos_.at(cam.back().first);
        folha.itens.insert(folha.itens.begin() + static_cast<long>(cam.back().second),
                           ItemM{0, rec, k});
        // Splits while a page holds more than maxItem keys. Item m moves up; the left page keeps
        // 0..m-1 and the right gets m+1 onward. With 5 items, m = 2 leaves 2 on each side.
        // std::map references stay valid across alocar's inserts, so no and dir remain usable.
        for (size_t j = cam.size(); j-- > 0;) {
            NoM& no = novos_.at(cam[j].first);
            if (static_cast<int>(no.itens.size()) <= ix_.maxItem_) break;
            size_t m = no.itens.size() / 2;
            uint32_t dirOff = alocar();
            NoM& dir = novos_.at(dirOff);
            dir.itens.assign(no.itens.begin() + static_cast<long>(m) + 1, no.itens.end());
            dir.ultimo = no.ultimo;
            ItemM sobe = no.itens[m];
            // The promoted item's left child becomes the rightmost child of the left half, and the
            // promoted item then points to the left half, since an item's pointer is its left
            // child.
            no.ultimo = sobe.filho;
            no.itens.resize(m);
            sobe.filho = cam[j].first;
            // Splitting the root adds a level: the new root holds one key, with the left half as
            // its left child and the right half as ultimo.
            if (j == 0) {
                uint32_t r = alocar();
                NoM& raiz = novos_.at(r);
                raiz.itens.push_back(sobe);
                raiz.ultimo = dirOff;
                raiz_ = r;
            } else {
                // The promoted item goes in at the position of the child taken, so its pointer is
                // the left half. The old item shifts to pi + 1, and its pointer is set to the
                // right half. The loop then checks the parent for overflow too.
                NoM& pai = novos_.at(cam[j - 1].first);
                size_t pi = cam[j - 1].second;
                pai.itens.insert(pai.itens.begin() + static_cast<long>(pi), sobe);
                pai.defPtr(pi + 1, dirOff);
            }
        }
    }

    // Returns false when (k, rec) is absent. A leaf key is erased directly; an inner key takes its
    // predecessor's key and record, which is then removed from its leaf. Pages left with no keys
    // are then repaired upward.
    bool remover(const std::string& k, uint32_t rec) {
        std::vector<std::pair<uint32_t, size_t>> cam;
        if (!acha(raiz_, k, rec, cam, 0)) return false;
        copiarCaminho(cam);
        size_t alvo = cam.size() - 1;
        NoM* no = &novos_.at(cam[alvo].first);
        size_t idx = cam[alvo].second;
        if (no->ptr(0) == 0) {
            no->itens.erase(no->itens.begin() + static_cast<long>(idx));
        } else {
            // Replace by the predecessor: the last key of the rightmost leaf of the left child.
            uint32_t off = no->ptr(idx);
            for (;;) {
                if (cam.size() >= kProfundidadeMax) ix_.corrompido("ciclo na árvore");
                // Each page on the way down to the predecessor is copied and linked into its
                // copied parent. Its frame index is its item count, i.e. its rightmost child.
                uint32_t c = copiar(off);
                novos_.at(cam.back().first).defPtr(cam.back().second, c);
                NoM& n2 = novos_.at(c);
                cam.push_back({c, n2.itens.size()});
                if (n2.ultimo == 0) break;
                off = n2.ultimo;
            }
            NoM& folha = novos_.at(cam.back().first);
            if (folha.itens.empty()) ix_.corrompido("folha vazia no meio da árvore");
            NoM& alvoNo = novos_.at(cam[alvo].first);
            alvoNo.itens[idx].rec = folha.itens.back().rec;
            alvoNo.itens[idx].chave = folha.itens.back().chave;
            folha.itens.pop_back();
        }
        // Only pages left with zero keys are repaired; no minimum fill is kept. It stops at the
        // first page that still has keys, or when the parent itself has none to lend.
        for (size_t j = cam.size() - 1; j > 0; --j) {
            NoM& c = novos_.at(cam[j].first);
            if (!c.itens.empty()) break;
            NoM& pai = novos_.at(cam[j - 1].first);
            if (pai.itens.empty()) break;
            acertaVazio(pai, cam[j - 1].second, cam[j].first);
        }
        NoM& raiz = novos_.at(raiz_);
        // An empty root with a child hands the root to that child, and the tree loses a level.
        if (raiz.itens.empty() && raiz.ultimo != 0) raiz_ = raiz.ultimo;
        return true;
    }

    // Serializes every page in novos_. The offset table always lists all maxItem + 1 slots laid
    // out in order, and the item after the last key holds only ultimo; the rest of the page stays
    // zero.
    std::unique_ptr<Indice::Preparo> terminar() {
        auto p = std::make_unique<Indice::Preparo>();
        p->raizAntiga = ix_.raiz_;
        p->raizNova = raiz_;
        p->versaoAntiga = ix_.versao_;
        size_t inicio = 2 + 2 * static_cast<size_t>(ix_.maxItem_ + 1);
        for (auto& [off, no] : novos_) {
            // A page over capacity here means the splits did not hold.
            if (static_cast<int>(no.itens.size()) > ix_.maxItem_) ix_.corrompido("divisão falhou");
            std::vector<uint8_t> b(kPagina, 0);
            p16(b.data(), static_cast<uint16_t>(no.itens.size()));
            for (int i = 0; i <= ix_.maxItem_; ++i)
                p16(b.data() + 2 + 2 * i, static_cast<uint16_t>(inicio + i * ix_.tamItem_));
            for (size_t i = 0; i <= no.itens.size(); ++i) {
                uint8_t* it = b.data() + inicio + i * ix_.tamItem_;
                if (i < no.itens.size()) {
                    p32(it, no.itens[i].filho);
                    p32(it + 4, no.itens[i].rec);
                    std::memcpy(it + 8, no.itens[i].chave.data(), ix_.tamChave_);
                } else {
                    p32(it, no.ultimo);
                }
            }
            p->paginas.emplace(off, std::move(b));
        }
        return p;
    }

  private:
    // Looks first in this transaction's pages, then in old pages already decoded, and only then
    // decodes the cached page. The reference returned stays valid, since map nodes do not move.
    const NoM& ver(uint32_t off) {
        auto it = novos_.find(off);
        if (it != novos_.end()) return it->second;
        auto lido = lidos_.find(off);
        if (lido != lidos_.end()) return lido->second;
        const uint8_t* p = ix_.pagina(off);
        NoM no;
        int cont = ix_.n(p);
        for (int i = 0; i < cont; ++i) {
            const uint8_t* it = ix_.item(p, i);
            no.itens.push_back({u32(it), u32(it + 4),
                                std::string(reinterpret_cast<const char*>(it + 8), ix_.tamChave_)});
        }
        no.ultimo = u32(ix_.item(p, cont));
        return lidos_.emplace(off, std::move(no)).first->second;
    }

    // Reserves the next page offset and creates an empty node there.
    uint32_t alocar() {
        uint32_t o = proximo_;
        proximo_ += kPagina;
        novos_[o];
        return o;
    }

    // A page of the old tree gets a new place; pages made in this transaction are changed in place.
    uint32_t copiar(uint32_t off) {
        if (novos_.count(off)) return off;
        NoM copia = ver(off);
        uint32_t o = alocar();
        novos_[o] = std::move(copia);
        return o;
    }

    // Works from the root down, so each copy is linked into its already-copied parent; the copy of
    // the root becomes raiz_.
    void copiarCaminho(std::vector<std::pair<uint32_t, size_t>>& cam) {
        for (size_t j = 0; j < cam.size(); ++j) {
            uint32_t o = copiar(cam[j].first);
            if (j == 0)
                raiz_ = o;
            else
                novos_.at(cam[j - 1].first).defPtr(cam[j - 1].second, o);
            cam[j].first = o;
        }
    }

    // Duplicates of k can span several children. Starting at the first key not below k, it tries
    // in order each child and then each equal key until (k, rec) matches, backtracking the path on
    // each miss.
    bool acha(uint32_t off, const std::string& k, uint32_t rec,
              std::vector<std::pair<uint32_t, size_t>>& cam, size_t nivel) {
        if (nivel >= kProfundidadeMax) ix_.corrompido("ciclo na árvore");
        const NoM no = ver(off);
        size_t i = 0;
        while (i < no.itens.size() && std::memcmp(no.itens[i].chave.data(), k.data(), k.size()) < 0)
            ++i;
        for (; i <= no.itens.size(); ++i) {
            uint32_t f = no.ptr(i);
            if (f != 0) {
                cam.push_back({off, i});
                if (acha(f, k, rec, cam, nivel + 1)) return true;
                cam.pop_back();
            }
            // The equal run ended, so later children cannot hold k.
            if (i == no.itens.size() || no.itens[i].chave != k) break;
            if (no.itens[i].rec == rec) {
                cam.push_back({off, i});
                return true;
            }
        }
        return false;
    }

    // Child `pi` of `pai` (at `cOff`, already copied) has no key left: borrow one from a
    // sibling, or merge with it.
    void acertaVazio(NoM& pai, size_t pi, uint32_t cOff) {
        NoM& c = novos_.at(cOff);
        if (pi > 0) {
            uint32_t lOff = copiar(pai.ptr(pi - 1));
            pai.defPtr(pi - 1, lOff);
            NoM& l = novos_.at(lOff);
            ItemM& s = pai.itens[pi - 1];
            // It lends only if it keeps a key. The separator comes down to the front of c with the
            // left sibling's rightmost child, and the sibling's last key goes up, leaving its
            // child as the new ultimo.
            if (l.itens.size() > 1) {
                c.itens.insert(c.itens.begin(), ItemM{l.ultimo, s.rec, s.chave});
                s.rec = l.itens.back().rec;
                s.chave = l.itens.back().chave;
                l.ultimo = l.itens.back().filho;
                l.itens.pop_back();
            } else {
                // Merges instead: the separator is appended to the left sibling, and c's only
                // pointer becomes its ultimo. c stays in novos_ and is still written by terminar,
                // though nothing points to it.
                l.itens.push_back(ItemM{l.ultimo, s.rec, s.chave});
                l.ultimo = c.ultimo;
                pai.itens.erase(pai.itens.begin() + static_cast<long>(pi) - 1);
                pai.defPtr(pi - 1, lOff);
            }
        } else {
            // With pi == 0 the child is leftmost, so the right sibling is child 1.
            uint32_t rOff = copiar(pai.ptr(1));
            pai.defPtr(1, rOff);
            NoM& r = novos_.at(rOff);
            ItemM& s = pai.itens[0];
            // Mirror of the left rotation: the separator moves to c's end, and the right sibling's
            // first key goes up.
            if (r.itens.size() > 1) {
                c.itens.push_back(ItemM{c.ultimo, s.rec, s.chave});
                c.ultimo = r.itens[0].filho;
                s.rec = r.itens[0].rec;
                s.chave = r.itens[0].chave;
                r.itens.erase(r.itens.begin());
            } else {
                c.itens.push_back(ItemM{c.ultimo, s.rec, s.chave});
                c.itens.insert(c.itens.end(), r.itens.begin(), r.itens.end());
                c.ultimo = r.ultimo;
                pai.itens.erase(pai.itens.begin());
                pai.defPtr(0, cOff);
            }
        }
    }

    Indice& ix_;
    uint32_t raiz_;
    uint32_t proximo_;
    std::map<uint32_t, NoM> novos_;
    std::map<uint32_t, NoM> lidos_;
};

// The full walk runs once; estruturaOk_ keeps the result until invalidarCache.
void Indice::validarEstrutura() {
    if (estruturaOk_) return;
    std::vector<std::string> problemas;
    std::vector<uint32_t> recnos;
    std::vector<std::string> chaves;
    verificar(problemas, recnos, chaves);
    if (!problemas.empty()) throw ErroDbf(eFormato, problemas.front());
    estruturaOk_ = true;
}

// Applies every operation, in order, to one transaction and returns the pages; nothing is written
// yet. A removal that finds no matching key aborts the whole batch.
std::unique_ptr<Indice::Preparo> Indice::preparar(const std::vector<Operacao>& ops) {
    // Nothing is written into an index that does not read correctly as a whole.
    validarEstrutura();
    if (unico_)
        throw ErroDbf(eExpressao, "índice de chave única não pode ser alterado: " + caminho());
    Transacao t(*this);
    for (const auto& op : ops) {
        if (op.chave.size() != tamChave_) throw ErroDbf(eParametro, "tamanho de chave inválido");
        if (op.inserir) {
            t.inserir(op.chave, op.rec);
        } else if (!t.remover(op.chave, op.rec)) {
            throw ErroDbf(eFormato, "índice " + caminho() + " não tem a chave do registro " +
                                        std::to_string(op.rec) + "; reconstrua o índice");
        }
    }
    return t.terminar();
}

// Every offset here is at or past the old end of the file, so readers of the old root are
// unaffected until confirmar rewrites the header.
void Indice::gravarPaginas(Preparo& p) {
    try {
        for (auto& [off, b] : p.paginas) arq_.escrever(off, b.data(), b.size());
    } catch (const io::ErroIo& e) {
        throw ErroDbf(eGravar, e.what());
    }
}

// Version (offset 2) and root (offset 4) go in a single 6-byte write. The new pages are then
// copied into the cache as already validated, so they are not read back.
void Indice::confirmar(Preparo& p) {
    uint8_t h[6];
    p16(h, static_cast<uint16_t>(p.versaoAntiga + 1));
    p32(h + 2, p.raizNova);
    try {
        arq_.escrever(2, h, sizeof h);
    } catch (const io::ErroIo& e) {
        throw ErroDbf(eGravar, e.what());
    }
    p.confirmado = true;
    pilha_.clear();
    for (auto& [off, b] : p.paginas) {
        uint64_t fim = static_cast<uint64_t>(off) + kPagina;
        if (fim > tamanho_) tamanho_ = fim;
    }
    dimensionarCache();
    for (auto& [off, b] : p.paginas) {
        size_t k = off / kPagina;
        auto& janela = janelas_[k / kPaginasJanela];
        // A window created here holds only the new pages. Its other pages stay kAusente, so
        // carregarPagina reads them one by one instead of reading the whole window.
        if (!janela) janela = std::make_unique_for_overwrite<uint8_t[]>(kPaginasJanela * kPagina);
        std::memcpy(janela.get() + (k % kPaginasJanela) * kPagina, b.data(), kPagina);
        estado_[k] = kValidada;
    }
    raiz_ = p.raizNova;
    versao_ = static_cast<uint16_t>(p.versaoAntiga + 1);
}

// Only acts after confirmar. It restores the old root with version + 2, so the header differs from
// both earlier states: from 7, confirmar wrote 8 and this writes 9.
void Indice::desfazer(Preparo& p) {
    if (!p.confirmado) return;
    uint8_t h[6];
    p16(h, static_cast<uint16_t>(p.versaoAntiga + 2));
    p32(h + 2, p.raizAntiga);
    pilha_.clear();
    raiz_ = p.raizAntiga;
    try {
        arq_.escrever(2, h, sizeof h);
    } catch (const io::ErroIo& e) {
        throw ErroDbf(eGravar, e.what());
    }
}

// Depth-first walk that collects record numbers and keys in tree order. It reports revisited
// pages, pages without keys other than the root, and leaves at unequal depths, and gives up after
// 100 problems.
void Indice::verificarNo(uint32_t off, int nivel, int& nivelFolha, std::set<uint32_t>& visitados,
                         std::vector<std::string>& problemas, std::vector<uint32_t>& recnos,
                         std::vector<std::string>& chaves) {
    if (nivel > static_cast<int>(kProfundidadeMax)) {
        problemas.push_back(caminho() + ": árvore profunda demais (ciclo?)");
        return;
    }
    if (!visitados.insert(off).second) {
        problemas.push_back(caminho() + ": página " + std::to_string(off) +
                            " alcançada duas vezes (ciclo ou página compartilhada)");
        return;
    }
    const uint8_t* p = pagina(off);
    int cont = n(p);
    bool folha = filho(p, 0) == 0;
    if (cont == 0 && off != raiz_)
        problemas.push_back(caminho() + ": página " + std::to_string(off) + " sem chaves");
    if (folha) {
        if (nivelFolha < 0)
            nivelFolha = nivel;
        else if (nivelFolha != nivel)
            problemas.push_back(caminho() + ": folhas em profundidades diferentes");
    }
    // Child i is visited before key i, so keys come out in the order a forward walk sees them.
    for (int i = 0; i <= cont; ++i) {
        if (!folha)
            verificarNo(filho(p, i), nivel + 1, nivelFolha, visitados, problemas, recnos, chaves);
        if (i < cont) {
            recnos.push_back(u32(item(p, i) + 4));
            chaves.emplace_back(reinterpret_cast<const char*>(item(p, i) + 8), tamChave_);
        }
        if (problemas.size() > 100) return;
    }
}

// A page that pagina rejects becomes one more problem instead of an exception; the current
// position is dropped afterwards.
void Indice::verificar(std::vector<std::string>& problemas, std::vector<uint32_t>& recnos,
                       std::vector<std::string>& chaves) {
    std::set<uint32_t> visitados;
    int nivelFolha = -1;
    try {
        verificarNo(raiz_, 0, nivelFolha, visitados, problemas, recnos, chaves);
    } catch (const ErroDbf& e) {
        problemas.push_back(e.what());
    }
    pilha_.clear();
}

}  // namespace tecora::dbf
