/*
 * Compiles a Clipper index key expression against a table's field list and evaluates it on raw
 * record buffers. tokens splits the text, and Analisador parses it by recursive descent into a
 * tree of Expressao::No. Each node's avaliar yields a typed Valor from the record bytes, and
 * Expressao::avaliar turns the result into a key of fixed width. The nodes keep a pointer to the
 * field vector handed to compilar, so that vector must outlive the compiled expression. When
 * parsing fails, compilar keeps the error text and no tree, and any evaluation throws that text.
 */
#include "dbf/expressao.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "platform/vb.h"

namespace tecora::dbf {

namespace {

// Upper-cases byte by byte with toupper, so that names written in the expression can be matched
// against field and function names.
std::string maiusculas(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

enum class Tipo { Texto, Numero, Data, Logico };

struct Valor {
    Tipo tipo = Tipo::Texto;
    std::string s;     // text, date (YYYYMMDD) or logical ("T"/"F")
    double n = 0;      // number
    int largura = -1;  // number from a field: its width and decimals
    int decimais = 0;
};

// Fixed notation with a point, right-aligned in `largura`; stars when it does not fit.
std::string numeroTexto(double v, int largura, int decimais) {
    // Negative zero loses its sign: -0.001 with 2 decimals prints "-0.00", which becomes "0.00".
    // With width 8 and 2 decimals, 3.14159 gives "    3.14". A result too long for the buffer or
    // the width gives stars: 12345 in width 3 gives "***".
    char buf[128];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimais);
    std::string s = r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
    if (s == "-0" || s.rfind("-0.", 0) == 0) {
        bool zero =
            std::all_of(s.begin() + 1, s.end(), [](char c) { return c == '0' || c == '.'; });
        if (zero) s.erase(0, 1);
    }
    if (s.empty() || static_cast<int>(s.size()) > largura)
        return std::string(static_cast<size_t>(largura), '*');
    return std::string(static_cast<size_t>(largura) - s.size(), ' ') + s;
}

// Blank or unreadable text counts as 0. A leading '+' is skipped because from_chars rejects it,
// and reading stops at the first character that cannot continue a number, so "12abc" gives 12.
double numeroDoCampo(const char* p, int largura) {
    const std::string_view t = Aparado(std::string_view(p, static_cast<size_t>(largura)));
    if (t.empty()) return 0;
    const char* b = t.data();
    const char* e = b + t.size();
    if (*b == '+') ++b;
    double v = 0;
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc()) return 0;
    return v;
}

}  // namespace

struct Expressao::No {
    enum class Op { Campo, Texto, Numero, Soma, Funcao } op;
    std::string nome;  // function name
    size_t campo = 0;
    std::string texto;
    double numero = 0;
    std::vector<std::unique_ptr<No>> args;
    // Points at the field vector passed to compilar; Campo nodes read the field's offset, type and
    // width from it.
    const std::vector<CampoInfo>* campos = nullptr;

    Valor avaliar(const char* reg) const {
        switch (op) {
            case Op::Campo: {
                const CampoInfo& c = (*campos)[campo];
                const char* p = reg + c.deslocamento;
                Valor v;
                // Numbers keep the field's width and decimals, so STR without a size reproduces
                // the field's layout.
                if (c.tipo == 'N') {
                    v.tipo = Tipo::Numero;
                    v.n = numeroDoCampo(p, c.largura);
                    v.largura = c.largura;
                    v.decimais = c.decimais;
                } else if (c.tipo == 'D') {
                    v.tipo = Tipo::Data;
                    v.s.assign(p, 8);
                } else if (c.tipo == 'L') {
                    v.tipo = Tipo::Logico;
                    char l = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
                    // Only T or Y, in either case, counts as true; a blank or any other byte reads
                    // as false.
                    v.s = (l == 'T' || l == 'Y') ? "T" : "F";
                } else {
                    // Character fields, and any type not handled above, are taken as the raw bytes
                    // of their full width, trailing spaces included.
                    v.s.assign(p, static_cast<size_t>(c.largura));
                }
                return v;
            }
            case Op::Texto: {
                Valor v;
                v.s = texto;
                return v;
            }
            case Op::Numero: {
                Valor v;
                v.tipo = Tipo::Numero;
                v.n = numero;
                return v;
            }
            case Op::Soma: {
                Valor a = args[0]->avaliar(reg);
                Valor b = args[1]->avaliar(reg);
                // Text joins text and numbers add, with the sum dropping the field width so that
                // STR falls back to width 10. Any other mix, dates included, is refused.
                if (a.tipo == Tipo::Texto && b.tipo == Tipo::Texto) {
                    a.s += b.s;
                    return a;
                }
                if (a.tipo == Tipo::Numero && b.tipo == Tipo::Numero) {
                    a.n += b.n;
                    a.largura = -1;
                    return a;
                }
                throw std::runtime_error("tipos incompatíveis em \"+\"");
            }
            case Op::Funcao:
                return funcao(reg);
        }
        throw std::runtime_error("expressão inválida");
    }

    // Rounds to the nearest integer, halves away from zero, so SUBSTR(x, 1.5) starts at 2.
    static long inteiro(const Valor& v) {
        if (v.tipo != Tipo::Numero) throw std::runtime_error("argumento numérico esperado");
        return std::lround(v.n);
    }
    static const std::string& texto_(const Valor& v) {
        if (v.tipo != Tipo::Texto) throw std::runtime_error("argumento de texto esperado");
        return v.s;
    }

    Valor funcao(const char* reg) const {
        std::vector<Valor> a;
        // All arguments are evaluated first. Their count was checked against kFuncoes at parse
        // time, so a[0] and a[1] exist wherever they are read.
        for (const auto& x : args) a.push_back(x->avaliar(reg));
        Valor r;
        if (nome == "UPPER") {
            r.s = texto_(a[0]);
            // Only ASCII a to z change; code-page letters stay as stored.
            for (auto& c : r.s)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        } else if (nome == "TRIM" || nome == "RTRIM") {
            r.s = RTrim(texto_(a[0]));
        } else if (nome == "DTOS") {
            if (a[0].tipo != Tipo::Data) throw std::runtime_error("DTOS espera uma data");
            r.s = a[0].s;
        } else if (nome == "STR") {
            if (a[0].tipo != Tipo::Numero) throw std::runtime_error("STR espera um número");
            // STR(n) copies a field's width and decimals, or uses width 10 and no decimals for
            // computed numbers. A given width resets the decimals to 0 unless a third argument
            // sets them: STR(3.5, 6, 2) gives "  3.50".
            int largura = a[0].largura > 0 ? a[0].largura : 10;
            int decimais = a[0].largura > 0 ? a[0].decimais : 0;
            if (a.size() >= 2) {
                largura = static_cast<int>(inteiro(a[1]));
                decimais = 0;
            }
            if (a.size() >= 3) decimais = static_cast<int>(inteiro(a[2]));
            if (largura <= 0 || largura > 255 || decimais < 0 || decimais > 20)
                throw std::runtime_error("STR com tamanho inválido");
            r.s = numeroTexto(a[0].n, largura, decimais);
        } else if (nome == "SUBSTR") {
            const std::string& s = texto_(a[0]);
            long inicio = inteiro(a[1]);
            // The start is 1-based, and a negative length counts as 0. A start past the end gives
            // empty text, and substr caps the length: SUBSTR("ABCDE", 2, 3) is "BCD" and
            // SUBSTR("ABC", 5) is empty.
            if (inicio < 1) throw std::runtime_error("SUBSTR com início inválido");
            long n = a.size() >= 3 ? inteiro(a[2]) : static_cast<long>(s.size());
            if (n < 0) n = 0;
            if (static_cast<size_t>(inicio) <= s.size())
                r.s = s.substr(static_cast<size_t>(inicio - 1), static_cast<size_t>(n));
        } else if (nome == "LEFT") {
            // Negative counts become 0, and substr caps larger counts at the text's length.
            long n = std::max(0L, inteiro(a[1]));
            r.s = texto_(a[0]).substr(0, static_cast<size_t>(n));
        } else if (nome == "RIGHT") {
            const std::string& s = texto_(a[0]);
            size_t n = static_cast<size_t>(std::max(0L, inteiro(a[1])));
            // A count at or beyond the length returns the whole text.
            r.s = n >= s.size() ? s : s.substr(s.size() - n);
        }
        return r;
    }
};

namespace {

struct Token {
    enum class T { Nome, Texto, Numero, Mais, Abre, Fecha, Virgula, Seta, Fim } t;
    std::string s;
};

// Names are upper-cased so that field and function lookups ignore case. A number token is any run
// of digits and dots, checked only when parsed. Quoted text ends at the next matching quote, with
// no escapes. A '-' is accepted only as part of '->', so subtraction and negative literals are
// refused. The closing Fim token lets the parser look one token ahead without a bounds check.
std::vector<Token> tokens(const std::string& e) {
    std::vector<Token> v;
    size_t i = 0;
    while (i < e.size()) {
        char c = e[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (j < e.size() && (std::isalnum(static_cast<unsigned char>(e[j])) || e[j] == '_'))
                ++j;
            v.push_back({Token::T::Nome, maiusculas(e.substr(i, j - i))});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            size_t j = i;
            while (j < e.size() && (std::isdigit(static_cast<unsigned char>(e[j])) || e[j] == '.'))
                ++j;
            v.push_back({Token::T::Numero, e.substr(i, j - i)});
            i = j;
        } else if (c == '"' || c == '\'') {
            size_t j = e.find(c, i + 1);
            if (j == std::string::npos) throw std::runtime_error("texto sem fim na expressão");
            v.push_back({Token::T::Texto, e.substr(i + 1, j - i - 1)});
            i = j + 1;
        } else if (c == '+') {
            v.push_back({Token::T::Mais, "+"});
            ++i;
        } else if (c == '(') {
            v.push_back({Token::T::Abre, "("});
            ++i;
        } else if (c == ')') {
            v.push_back({Token::T::Fecha, ")"});
            ++i;
        } else if (c == ',') {
            v.push_back({Token::T::Virgula, ","});
            ++i;
        } else if (c == '-' && i + 1 < e.size() && e[i + 1] == '>') {
            v.push_back({Token::T::Seta, "->"});
            i += 2;
        } else {
            throw std::runtime_error(std::string("símbolo não suportado na expressão: ") + c);
        }
    }
    v.push_back({Token::T::Fim, ""});
    return v;
}

struct Funcao {
    const char* nome;
    size_t minArgs, maxArgs;
};
// Allowed argument counts per function, checked after each call is parsed.
constexpr Funcao kFuncoes[] = {{"UPPER", 1, 1}, {"STR", 1, 3},   {"DTOS", 1, 1}, {"SUBSTR", 2, 3},
                               {"LEFT", 2, 2},  {"RIGHT", 2, 2}, {"TRIM", 1, 1}, {"RTRIM", 1, 1}};

// Clipper accepts a function name cut down to its first four letters.
const Funcao* achaFuncao(const std::string& n) {
    // "SUBS" finds SUBSTR and "RTRI" finds RTRIM, but a name shorter than four letters matches
    // only in full, so "STR" works and "ST" does not.
    for (const auto& f : kFuncoes) {
        std::string completo = f.nome;
        if (n == completo || (n.size() >= 4 && completo.rfind(n, 0) == 0)) return &f;
    }
    return nullptr;
}

// Recursive-descent parser over the token list; i_ indexes the current token, and the Fim token at
// the end keeps every look-ahead in range.
class Analisador {
  public:
    Analisador(std::vector<Token> t, const std::vector<CampoInfo>& campos)
        : t_(std::move(t)), campos_(campos) {}

    // Sums are built left-associative, so A+B+C becomes (A+B)+C.
    std::unique_ptr<Expressao::No> expressao() {
        auto esq = termo();
        while (t_[i_].t == Token::T::Mais) {
            ++i_;
            auto no = novo(Expressao::No::Op::Soma);
            no->args.push_back(std::move(esq));
            no->args.push_back(termo());
            esq = std::move(no);
        }
        return esq;
    }
    // True once every token has been consumed; compilar uses it to reject trailing text such as "A
    // B".
    bool fim() const { return t_[i_].t == Token::T::Fim; }

  private:
    std::unique_ptr<Expressao::No> novo(Expressao::No::Op op) {
        auto no = std::make_unique<Expressao::No>();
        no->op = op;
        no->campos = &campos_;
        return no;
    }

    // A term is a literal, a parenthesised expression, alias->field, a function call or a bare
    // field name.
    std::unique_ptr<Expressao::No> termo() {
        const Token& k = t_[i_];
        if (k.t == Token::T::Texto) {
            ++i_;
            auto no = novo(Expressao::No::Op::Texto);
            no->texto = k.s;
            return no;
        }
        if (k.t == Token::T::Numero) {
            ++i_;
            auto no = novo(Expressao::No::Op::Numero);
            auto r = std::from_chars(k.s.data(), k.s.data() + k.s.size(), no->numero);
            if (r.ec != std::errc()) throw std::runtime_error("número inválido: " + k.s);
            return no;
        }
        if (k.t == Token::T::Abre) {
            ++i_;
            auto no = expressao();
            espera(Token::T::Fecha);
            return no;
        }
        if (k.t != Token::T::Nome) throw std::runtime_error("expressão incompleta");
        std::string nome = k.s;
        ++i_;
        // The alias is discarded; only the name after the arrow is looked up among this table's
        // fields.
        if (t_[i_].t == Token::T::Seta) {  // alias->field
            ++i_;
            if (t_[i_].t != Token::T::Nome) throw std::runtime_error("campo esperado após ->");
            nome = t_[i_].s;
            ++i_;
        } else if (t_[i_].t == Token::T::Abre) {
            const Funcao* f = achaFuncao(nome);
            if (!f) throw std::runtime_error("função não suportada: " + nome);
            ++i_;
            auto no = novo(Expressao::No::Op::Funcao);
            // The full name from kFuncoes is stored, so funcao sees "SUBSTR" even when the text
            // says "SUBS(".
            no->nome = f->nome;
            // Empty parentheses pass here but then fail the count check, since every function
            // needs at least one argument.
            if (t_[i_].t != Token::T::Fecha) {
                no->args.push_back(expressao());
                while (t_[i_].t == Token::T::Virgula) {
                    ++i_;
                    no->args.push_back(expressao());
                }
            }
            espera(Token::T::Fecha);
            if (no->args.size() < f->minArgs || no->args.size() > f->maxArgs)
                throw std::runtime_error(std::string("número de argumentos inválido em ") +
                                         f->nome);
            return no;
        }
        // Field names are compared exactly with the upper-cased token, and the first match wins;
        // memo fields are refused as key parts.
        for (size_t c = 0; c < campos_.size(); ++c) {
            if (campos_[c].nome == nome) {
                if (campos_[c].tipo == 'M')
                    throw std::runtime_error("campo memo na chave: " + nome);
                auto no = novo(Expressao::No::Op::Campo);
                no->campo = c;
                return no;
            }
        }
        throw std::runtime_error("campo inexistente na expressão: " + nome);
    }

    void espera(Token::T t) {
        if (t_[i_].t != t) throw std::runtime_error("expressão mal formada");
        ++i_;
    }

    std::vector<Token> t_;
    const std::vector<CampoInfo>& campos_;
    size_t i_ = 0;
};

// Marks every field referenced anywhere in the tree.
void marcaCampos(const Expressao::No& no, std::vector<bool>& usados) {
    if (no.op == Expressao::No::Op::Campo) usados[no.campo] = true;
    for (const auto& a : no.args) marcaCampos(*a, usados);
}

}  // namespace

Expressao::Expressao() = default;
Expressao::~Expressao() = default;
Expressao::Expressao(Expressao&&) noexcept = default;
Expressao& Expressao::operator=(Expressao&&) noexcept = default;

Expressao Expressao::compilar(const std::string& texto, const std::vector<CampoInfo>& campos) {
    Expressao e;
    e.texto_ = texto;
    e.usados_.assign(campos.size(), false);
    // Any error from tokens or the parser, trailing tokens included, leaves raiz_ empty and the
    // message in erro_.
    try {
        Analisador a(tokens(texto), campos);
        auto raiz = a.expressao();
        if (!a.fim()) throw std::runtime_error("expressão mal formada");
        marcaCampos(*raiz, e.usados_);
        e.raiz_ = std::move(raiz);
    } catch (const std::exception& ex) {
        e.erro_ = std::string("expressão de chave não suportada \"") + texto + "\": " + ex.what();
        // Without a tree, every word of the text that names a field counts as used.
        std::string palavra;
        // Words are split at anything other than a letter, digit or '_'. For "NOME + VAL(CODIGO)",
        // the words NOME, VAL and CODIGO are checked, and each one that matches a field name is
        // marked.
        auto fecha = [&] {
            std::string p = maiusculas(palavra);
            for (size_t c = 0; c < campos.size(); ++c)
                if (campos[c].nome == p) e.usados_[c] = true;
            palavra.clear();
        };
        for (char c : texto) {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '_')
                palavra += c;
            else
                fecha();
        }
        fecha();
    }
    return e;
}

std::string Expressao::avaliar(const char* registro, size_t tamanho, int decimais) const {
    if (!raiz_) throw std::runtime_error(erro_);
    Valor v = raiz_->avaliar(registro);
    std::string k;
    switch (v.tipo) {
        case Tipo::Texto:
        case Tipo::Data:
        case Tipo::Logico:
            k = v.s;
            break;
        case Tipo::Numero:
            // Negative numbers are refused. Other numbers are printed right-aligned in the key
            // width with the requested decimals, as stars when too wide.
            if (v.n < 0)
                throw std::runtime_error("chave numérica negativa não suportada em \"" + texto_ +
                                         "\"");
            k = numeroTexto(v.n, static_cast<int>(tamanho), decimais);
            break;
    }
    // Pads with spaces or cuts to exactly tamanho: text "AB" with tamanho 5 becomes "AB   ".
    k.resize(tamanho, ' ');
    return k;
}

// Returns the value in its natural width without padding and reports its decimals, 0 for
// non-numbers; a number takes its field's width and decimals, or width 10.
std::string Expressao::avaliarBruto(const char* registro, int& decimais) const {
    if (!raiz_) throw std::runtime_error(erro_);
    Valor v = raiz_->avaliar(registro);
    decimais = 0;
    if (v.tipo != Tipo::Numero) return v.s;
    int largura = v.largura > 0 ? v.largura : 10;
    decimais = v.largura > 0 ? v.decimais : 0;
    return numeroTexto(v.n, largura, decimais);
}

// Field indexes beyond the compiled list read as unused.
bool Expressao::usaCampo(size_t campo) const { return campo < usados_.size() && usados_[campo]; }

}  // namespace tecora::dbf
