#include "ado/texto.h"

namespace tecora::ado::texto {

size_t caracteresUtf8(const std::string& texto) {
    size_t n = 0;
    for (unsigned char c : texto)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string minusculas(const std::string& texto) {
    std::string out = texto;
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c + 32);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            unsigned char d = static_cast<unsigned char>(out[i + 1]);
            if (d >= 0x80 && d <= 0x9E && d != 0x97) out[i + 1] = static_cast<char>(d + 0x20);
            ++i;
        }
    }
    return out;
}

std::string maiusculasAscii(const std::string& texto) {
    std::string out = texto;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

bool iguaisSemCaixa(const std::string& a, const std::string& b) {
    return minusculas(a) == minusculas(b);
}

}  // namespace tecora::ado::texto
