#include "platform/interrupcao.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace tecora {

namespace {

// What the handler needs, set before any signal can use it. A handler can reach nothing else:
// it may only call what is safe in a signal (open, write, close, _exit).
char caminhoRegistro[4096];
volatile sig_atomic_t comRegistro = 0;

struct Texto {
    char b[512];
    size_t n = 0;
    void mais(const char* s) {
        while (*s && n < sizeof b) b[n++] = *s++;
    }
    void numero(long v, int largura = 0) {
        char d[24];
        int i = 0;
        bool negativo = v < 0;
        unsigned long u =
            negativo ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            d[i++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u && i < 20);
        while (i < largura) d[i++] = '0';
        if (negativo && n < sizeof b) b[n++] = '-';
        while (i > 0 && n < sizeof b) b[n++] = d[--i];
    }
};

// UTC, as local time cannot be had safely inside a handler.
void dataHora(Texto& t) {
    timespec agora{};
    ::clock_gettime(CLOCK_REALTIME, &agora);
    long s = agora.tv_sec;
    long dias = s / 86400, resto = s % 86400;
    // Civil date of a day count since 1970-01-01 (proleptic Gregorian).
    long z = dias + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    long dia = doy - (153 * mp + 2) / 5 + 1, mes = mp < 10 ? mp + 3 : mp - 9;
    long ano = yoe + era * 400 + (mes <= 2);
    t.numero(ano, 4);
    t.mais("-");
    t.numero(mes, 2);
    t.mais("-");
    t.numero(dia, 2);
    t.mais(" ");
    t.numero(resto / 3600, 2);
    t.mais(":");
    t.numero(resto / 60 % 60, 2);
    t.mais(":");
    t.numero(resto % 60, 2);
    t.mais(" +0000");
}

const char* nomeSinal(int sinal) {
    switch (sinal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "sinal";
    }
}

void aoSinal(int sinal) {
    int status = 128 + sinal;
    Texto linha;
    linha.mais("=== fim ");
    dataHora(linha);
    linha.mais(" pid ");
    linha.numero(static_cast<long>(::getpid()));
    linha.mais(" status ");
    linha.numero(status);
    linha.mais(" (interrompido por ");
    linha.mais(nomeSinal(sinal));
    linha.mais(")\n");
    if (comRegistro) {
        int fd = ::open(caminhoRegistro, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            [[maybe_unused]] ssize_t w = ::write(fd, linha.b, linha.n);
            ::close(fd);
        }
    }
    Texto aviso;
    aviso.mais("\nTecora: interrompido por ");
    aviso.mais(nomeSinal(sinal));
    aviso.mais("; status ");
    aviso.numero(status);
    aviso.mais("\n");
    [[maybe_unused]] ssize_t w = ::write(2, aviso.b, aviso.n);
    ::_exit(status);
}

}  // namespace

void InstalarInterrupcao() {
    struct sigaction sa {};
    sa.sa_handler = aoSinal;
    ::sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&sa.sa_mask, s);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

void RegistroDaInterrupcao(const std::string& caminho) {
    comRegistro = 0;
    if (caminho.empty() || caminho.size() >= sizeof caminhoRegistro) return;
    std::memcpy(caminhoRegistro, caminho.c_str(), caminho.size() + 1);
    comRegistro = 1;
}

}  // namespace tecora

#else

namespace tecora {

// Windows ends a console program on Ctrl+C or a close by itself; nothing is installed there.
void InstalarInterrupcao() {}
void RegistroDaInterrupcao(const std::string&) {}

}  // namespace tecora

#endif
