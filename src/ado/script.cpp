/*
 * Splits an SQL script into statements and runs them one at a time on a connection. Splitting
 * walks the text once, tracking whether it is inside a single-quoted literal, dropping "--"
 * comments and cutting at each ";" outside quotes. Running stops at the first failing statement
 * and adds that statement's first line to the error message.
 */
#include "ado/script.h"

#include "platform/vb.h"

namespace tecora {

std::vector<std::string> DividirScriptSql(const std::string& texto) {
    std::vector<std::string> r;
    std::string atual;
    bool aspas = false;
    size_t i = 0;
    while (i < texto.size()) {
        char c = texto[i];
        // A "--" inside quotes is kept as text.
        if (!aspas && c == '-' && i + 1 < texto.size() && texto[i + 1] == '-') {
            while (i < texto.size() && texto[i] != '\n') ++i;
            continue;
        }
        // A doubled quote inside a literal toggles twice and leaves the state unchanged.
        if (c == '\'') aspas = !aspas;
        if (!aspas && c == ';') {
            if (auto t = AparaEspacos(atual); !t.empty()) r.push_back(t);
            atual.clear();
            ++i;
            continue;
        }
        atual += c;
        ++i;
    }
    if (auto t = AparaEspacos(atual); !t.empty()) r.push_back(t);
    return r;
}

void ExecutarScriptSql(ado::Connection& conexao, const std::string& texto) {
    for (const auto& s : DividirScriptSql(texto)) {
        try {
            conexao.Execute(s, ado::adExecuteNoRecords);
        } catch (const VbError& e) {
            // The error number is kept; only the message gains the statement's first line.
            throw VbError(e.numero(), e.descricao() + " [" + s.substr(0, s.find('\n')) + "]");
        }
    }
}

}  // namespace tecora
