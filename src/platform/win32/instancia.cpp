// Single instance on Windows: a lock file beside the INI file (or in the folder
// [TECORA] DIRETORIO_TRAVA names) whose access list admits only the installation's users, held
// with LockFileEx, which the system releases when the process ends. A named object in the
// machine's global namespace would not do: any account may create one under the name first.
#include "platform/instancia.h"

#include <aclapi.h>
#include <sddl.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cwctype>
#include <vector>

#include "platform/ini.h"
#include "platform/vb.h"
#include "platform/win32/utf16.h"

namespace tecora {

namespace {

using Sid = std::vector<unsigned char>;

// Returns an owned byte copy of a SID, so it outlives the token buffer or security descriptor it
// came from. A null or invalid SID gives an empty vector, and every later use treats an empty
// vector as "no SID".
Sid copiar(PSID s) {
    if (!s || !::IsValidSid(s)) return {};
    Sid r(::GetLengthSid(s));
    ::CopySid(static_cast<DWORD>(r.size()), r.data(), s);
    return r;
}

// Builds the well-known SID in a buffer of the largest SID size, then shrinks it to the length the
// call reports in n. On failure the result is empty.
Sid conhecido(WELL_KNOWN_SID_TYPE tipo) {
    DWORD n = SECURITY_MAX_SID_SIZE;
    Sid r(n);
    if (!::CreateWellKnownSid(tipo, nullptr, r.data(), &n)) return {};
    r.resize(n);
    return r;
}

// Reads the SID of the account the process runs as from its token. The first GetTokenInformation
// call only learns the size n, and the second fills the buffer. Any failure yields an empty SID,
// and the token handle is closed either way.
Sid usuarioAtual() {
    HANDLE t = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &t)) return {};
    DWORD n = 0;
    ::GetTokenInformation(t, TokenUser, nullptr, 0, &n);
    std::vector<unsigned char> buf(n);
    Sid r;
    if (n && ::GetTokenInformation(t, TokenUser, buf.data(), n, &n))
        r = copiar(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
    ::CloseHandle(t);
    return r;
}

// Gives the "S-1-5-..." form, or "?" for a null SID or a failed conversion. The string the system
// allocates is freed with LocalFree after it is narrowed.
std::string textoSid(PSID s) {
    LPWSTR w = nullptr;
    if (!s || !::ConvertSidToStringSidW(s, &w)) return "?";
    std::string r = win32::estreito(w, std::wcslen(w));
    ::LocalFree(w);
    return r;
}

// "usuário DOMINIO\nome (S-1-5-...)": the name alone may not resolve on another machine.
std::string conta(PSID s) {
    // When the lookup fails, for an unknown account or a name longer than these 256-character
    // buffers, the text keeps "usuário " followed by the SID string alone.
    wchar_t nome[256], dominio[256];
    DWORD n = 256, d = 256;
    SID_NAME_USE uso;
    std::string r = "usuário ";
    // On success n and d hold the lengths without the terminator, so they are passed to estreito
    // as counts. An empty domain (d == 0) leaves out the backslash.
    if (s && ::LookupAccountSidW(nullptr, s, nome, &n, dominio, &d, &uso))
        r += (d ? win32::estreito(dominio, d) + "\\" : "") + win32::estreito(nome, n) + " ";
    return r + "(" + textoSid(s) + ")";
}

// The installation: the INI file's folder and name as the file system spells them, the
// folder's identity and the INI file's owner.
struct Instalacao {
    std::wstring pasta, nome;  // pasta ends in "\"
    // Volume serial and file index of the INI's folder. localizar puts them in the lock file's
    // name when the lock folder is shared, so folders on different volumes, or different folders
    // on one volume, get different locks.
    BY_HANDLE_FILE_INFORMATION idPasta{};
    // Owner of the INI file as identificar read it. It stays empty when the file's security could
    // not be read; it then adds no rule to the access list and matches nothing in Confiaveis.
    Sid dono;
};

// Who may own the lock file and be granted access to it.
struct Confiaveis {
    // Order matters: sids[0] is the running user, whom semAcesso and erroAbertura name in their
    // messages. Empty entries are kept, and contem skips them.
    std::vector<Sid> sids;
    // True when s equals any non-empty SID in the list. A null s never matches, so a file whose
    // owner could not be read fails the owner test.
    bool contem(PSID s) const {
        for (const auto& c : sids)
            if (!c.empty() && s && ::EqualSid(const_cast<unsigned char*>(c.data()), s)) return true;
        return false;
    }
};

// Lists the current user, LocalSystem, the built-in Administrators group and the INI's owner, in
// that order.
Confiaveis confiaveis(const Instalacao& i) {
    return {{usuarioAtual(), conhecido(WinLocalSystemSid), conhecido(WinBuiltinAdministratorsSid),
             i.dono}};
}

// "\\?\C:\x" and "\\?\UNC\s\x" as a user writes them.
std::wstring semPrefixo(std::wstring p) {
    // Removes the prefix GetFinalPathNameByHandleW adds. "\\?\UNC\srv\share\x" loses 8 characters
    // and gets "\\" back, giving "\\srv\share\x"; "\\?\C:\x" becomes "C:\x".
    if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + p.substr(8);
    if (p.rfind(L"\\\\?\\", 0) == 0) return p.substr(4);
    return p;
}

// Opens the INI with READ_CONTROL only, all sharing and backup semantics, to learn its owner and
// its path as stored. It then opens the parent folder to learn the folder's identity. Fills i and
// returns true, or puts a message with the system error text in motivo and returns false.
bool identificar(const std::string& caminhoIni, Instalacao& i, std::string& motivo) {
    // Reads GetLastError when it is called, so it must run right after the failing call.
    auto falha = [&](const std::string& texto) {
        motivo = texto + ": " + win32::textoErro(::GetLastError());
        return false;
    };
    std::wstring ini = win32::amplo(ResolverSemCaixa(caminhoIni));
    HANDLE f = ::CreateFileW(ini.c_str(), READ_CONTROL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return falha("Não foi possível identificar o arquivo " + caminhoIni);
    // The name as the file system spells it, whatever case the command line used.
    std::wstring real(32768, L'\0');
    // n is the length without the terminator, the size needed when the buffer is too small, or 0
    // on error. Both bad cases are checked after the handle is closed.
    DWORD n = ::GetFinalPathNameByHandleW(f, real.data(), static_cast<DWORD>(real.size()),
                                          FILE_NAME_NORMALIZED);
    PSID dono = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // An owner that cannot be read leaves i.dono empty without failing the identification.
    if (::GetSecurityInfo(f, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &dono, nullptr, nullptr,
                          nullptr, &sd) == ERROR_SUCCESS)
        i.dono = copiar(dono);
    if (sd) ::LocalFree(sd);
    ::CloseHandle(f);
    if (n == 0 || n >= real.size())
        return falha("Não foi possível identificar o arquivo " + caminhoIni);
    real = semPrefixo(real.substr(0, n));
    // pasta keeps the trailing backslash. For example, "C:\App\tecora.ini" gives pasta "C:\App\"
    // and nome "tecora.ini".
    size_t barra = real.find_last_of(L"\\/");
    i.pasta = real.substr(0, barra + 1);
    i.nome = real.substr(barra + 1);
    // Access 0 with backup semantics is enough to open a folder for GetFileInformationByHandle.
    HANDLE d =
        ::CreateFileW(i.pasta.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    bool ok = d != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(d, &i.idPasta);
    if (d != INVALID_HANDLE_VALUE) ::CloseHandle(d);
    if (!ok) return falha("Não foi possível identificar a pasta " + win32::estreito(i.pasta));
    return true;
}

// Accepts a drive letter with a colon and either slash, or a path that starts with two slashes of
// either kind. "C:foo" (relative to the drive) and "\foo" (root of the current drive) are refused.
bool absoluto(const std::string& d) {
    bool unidade = d.size() >= 3 && std::isalpha(static_cast<unsigned char>(d[0])) && d[1] == ':' &&
                   (d[2] == '\\' || d[2] == '/');
    return unidade || d.rfind("\\\\", 0) == 0 || d.rfind("//", 0) == 0;
}

// The lock file: beside the INI file under the INI's own name; in a folder the installation
// names, which others may share, under the INI folder's identity and a hash of its name.
std::optional<std::wstring> localizar(const std::string& caminhoIni, Instalacao& i,
                                      std::string& motivo) {
    // identificar's reason is passed on unchanged.
    if (!identificar(caminhoIni, i, motivo)) return std::nullopt;
    std::string d;
    try {
        d = LerIniCaminho(SecaoTrava, ChaveDiretorioTrava, std::nullopt, caminhoIni);
    } catch (const VbError& e) {
        motivo = e.descricao() + ".";
        return std::nullopt;
    }
    std::wstring nome = i.nome;
    // A lowercased copy used only for the hash, so names that differ only in case give the same
    // lock. The file beside the INI keeps i.nome as the file system spells it.
    for (auto& c : nome) c = static_cast<wchar_t>(std::towlower(c));
    // An empty setting puts the lock beside the INI. For example, "C:\App\Tecora.ini" gives
    // "C:\App\.tecora-Tecora.ini.lock".
    if (d.empty()) return i.pasta + L".tecora-" + i.nome + L".lock";
    if (!absoluto(d)) {
        motivo = "A pasta de travas " + d + " não é um caminho absoluto.";
        return std::nullopt;
    }
    // The name is tecora-, 8 hex digits of volume serial, a dash, 16 of file index, a dash, 16 of
    // name hash and ".lock". That is 54 characters, well within 96.
    char buf[96];
    std::snprintf(
        buf, sizeof buf, "tecora-%08" PRIx32 "-%08" PRIx32 "%08" PRIx32 "-%016" PRIx64 ".lock",
        static_cast<uint32_t>(i.idPasta.dwVolumeSerialNumber),
        static_cast<uint32_t>(i.idPasta.nFileIndexHigh),
        static_cast<uint32_t>(i.idPasta.nFileIndexLow), HashNomeTrava(win32::estreito(nome)));
    return win32::amplo(AcrescentaBarra(d) + buf);
}

// Full control for the installation's users alone, nothing inherited from the folder.
std::wstring listaDeAcesso(const Instalacao& i) {
    // "D:P" makes the DACL protected, so inheritable entries from the folder are not applied. FA
    // is full file access, SY is LocalSystem and BA is the built-in Administrators group.
    std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
    const Sid eu = usuarioAtual();
    // Adds the running user and the INI's owner by their SID strings. An empty one is skipped, and
    // when both are the same account the rule appears twice.
    for (const Sid* s : {&eu, &i.dono})
        if (!s->empty())
            sddl +=
                L"(A;;FA;;;" + win32::amplo(textoSid(const_cast<unsigned char*>(s->data()))) + L")";
    return sddl;
}

// What forbids using the open file `h` as the lock ("" when it may be used).
std::string problemaArquivo(HANDLE h, const std::string& arquivo, const Confiaveis& c) {
    // A handle that is not a disk file, such as a pipe or device, or whose information cannot be
    // read, is refused at once.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info) || ::GetFileType(h) != FILE_TYPE_DISK)
        return arquivo + " não é um arquivo comum: remova-o.";
    PSID dono = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // dono and dacl point into sd, so they are valid only until the LocalFree at the end.
    if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                          &dono, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return "Não foi possível ler as permissões de " + arquivo + ": " +
               win32::textoErro(::GetLastError()) + ".";
    std::string problema;
    // The checks run in order, and only the first problem found is reported. A reparse point is
    // refused even when a trusted account owns it, because abrir opened the link itself, not its
    // target.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        problema = arquivo + " é um link do " + conta(dono) + ", não uma trava: remova-o.";
    } else if (!c.contem(dono)) {
        problema = "A trava " + arquivo + " pertence ao " + conta(dono) +
                   "; só o usuário que executa, os administradores e o dono do INI podem ter a "
                   "trava: remova-a.";
    } else if (info.nNumberOfLinks != 1) {
        // Exactly one name is required for the lock file.
        problema = "A trava " + arquivo + " tem outros nomes (links físicos): remova-a.";
    } else if (!dacl) {
        // A null DACL grants every account full access.
        problema = "A trava " + arquivo + " pode ser aberta por qualquer usuário: remova-a.";
    } else {
        // Reading is enough to lock a byte: no one else may open it at all.
        for (DWORD k = 0; k < dacl->AceCount && problema.empty(); ++k) {
            ACE_HEADER* ace = nullptr;
            // An entry that cannot be read is skipped.
            if (!::GetAce(dacl, k, reinterpret_cast<void**>(&ace))) continue;
            if (ace->AceType == ACCESS_DENIED_ACE_TYPE) continue;
            PSID quem =
                ace->AceType == ACCESS_ALLOWED_ACE_TYPE
                    ? reinterpret_cast<PSID>(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart)
                    : nullptr;
            if (!quem || !c.contem(quem))
                problema = "A trava " + arquivo + " pode ser aberta por outros usuários (" +
                           (quem ? conta(quem) : std::string("uma regra de acesso especial")) +
                           "): remova-a.";
        }
    }
    ::LocalFree(sd);
    return problema;
}

// Builds the message for an existing lock the current user cannot open. It names the file's owner
// when its security can be read, and the running user (sids[0]).
std::string semAcesso(const std::wstring& arquivo, const Confiaveis& c) {
    PSID dono = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::string de;
    if (::GetNamedSecurityInfoW(arquivo.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &dono,
                                nullptr, nullptr, nullptr, &sd) == ERROR_SUCCESS)
        de = " do " + conta(dono);
    if (sd) ::LocalFree(sd);
    return "A trava " + win32::estreito(arquivo) + de + " não pode ser aberta pelo " +
           conta(const_cast<unsigned char*>(c.sids[0].data())) +
           ": execute a instalação como o usuário dono dela ou como administrador.";
}

// Reopens the path without following a link and compares volume serial and file index with h.
// Returns false when the path no longer opens. Adquirir calls it after locking, to confirm the
// name still leads to the locked handle.
bool mesmoArquivo(HANDLE h, const std::wstring& arquivo) {
    HANDLE o = ::CreateFileW(
        arquivo.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (o == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    bool igual = ::GetFileInformationByHandle(h, &a) && ::GetFileInformationByHandle(o, &b) &&
                 a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                 a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    ::CloseHandle(o);
    return igual;
}

// Opens the lock file without following a link; `criar` makes it with the installation's
// access list when missing. Without FILE_SHARE_DELETE, nobody removes it while it is open.
HANDLE abrir(const std::wstring& arquivo, DWORD acesso, bool criar, const Instalacao& i,
             bool& criado) {
    // bInheritHandle FALSE keeps the handle out of child processes.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (criar && ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                     listaDeAcesso(i).c_str(), SDDL_REVISION_1, &sd, nullptr))
        sa.lpSecurityDescriptor = sd;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so problemaArquivo sees its reparse
    // attribute. When creating, OPEN_ALWAYS also accepts an existing file.
    HANDLE h = ::CreateFileW(arquivo.c_str(), acesso, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             criar ? &sa : nullptr, criar ? OPEN_ALWAYS : OPEN_EXISTING,
                             FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // The error is saved before LocalFree and restored after it. With OPEN_ALWAYS,
    // ERROR_ALREADY_EXISTS is what tells an existing file from a new one, and callers read
    // GetLastError on failure.
    DWORD e = ::GetLastError();
    criado = criar && h != INVALID_HANDLE_VALUE && e != ERROR_ALREADY_EXISTS;
    if (sd) ::LocalFree(sd);
    ::SetLastError(e);
    return h;
}

// Turns an open failure into a message. A folder at the path is reported first, whatever e is.
// Access denied on a path that does not exist means the folder refuses creation; on an existing
// file it means the file's own access list leaves the user out.
std::string erroAbertura(DWORD e, const std::wstring& arquivo, const Confiaveis& c) {
    std::string a = win32::estreito(arquivo);
    DWORD atributos = ::GetFileAttributesW(arquivo.c_str());
    if (atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY))
        return a + " é uma pasta, não uma trava: remova-a.";
    if (e == ERROR_ACCESS_DENIED) {
        if (atributos == INVALID_FILE_ATTRIBUTES)
            return "Não foi possível criar a trava " + a + ": " + win32::textoErro(e) + ". Dê ao " +
                   conta(const_cast<unsigned char*>(c.sids[0].data())) +
                   " permissão de gravação na pasta ou defina [TECORA] DIRETORIO_TRAVA.";
        return semAcesso(arquivo, c);
    }
    // Comes from another handle that does not share read and write, since abrir itself shares
    // both.
    if (e == ERROR_SHARING_VIOLATION)
        return "A trava " + a + " está aberta por outro programa que não a compartilha.";
    return "Não foi possível abrir " + a + ": " + win32::textoErro(e) + ".";
}

}  // namespace

// Gives the lock file's path for an INI without opening the lock. On failure it returns nullopt
// and fills *motivo only when motivo is non-null.
std::optional<std::string> ArquivoTravaInstalacao(const std::string& caminhoIni,
                                                  std::string* motivo) {
    Instalacao i;
    std::string m;
    auto r = localizar(caminhoIni, i, m);
    if (!r) {
        if (motivo) *motivo = m;
        return std::nullopt;
    }
    return win32::estreito(*r);
}

TravaInstalacao::~TravaInstalacao() { Liberar(); }

// The file stays: removing an open file leaves it "delete pending", and a run starting then
// could not open it. Its access list keeps it to the installation's users.
void TravaInstalacao::Liberar() {
    // Closing the handle also releases the LockFileEx lock. fd_ of -1 means no lock is held, so
    // Liberar may be called more than once.
    if (fd_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(fd_));
    fd_ = -1;
}

// Returns Indisponivel with motivo_ set when the path or file cannot be used, and OutraInstancia
// when another handle holds the byte. Otherwise returns Obtida and keeps the handle in fd_ until
// Liberar or destruction.
EstadoTrava TravaInstalacao::Adquirir(const std::string& caminhoIni) {
    // Any lock from an earlier call is dropped first, so one object holds at most one lock.
    Liberar();
    motivo_.clear();
    arquivo_.clear();
    Instalacao inst;
    auto nome = localizar(caminhoIni, inst, motivo_);
    if (!nome) return EstadoTrava::Indisponivel;
    arquivo_ = win32::estreito(*nome);
    Confiaveis c = confiaveis(inst);
    auto falha = [this](const std::string& texto) {
        motivo_ = texto;
        return EstadoTrava::Indisponivel;
    };
    // Up to 8 attempts. Each opens, checks, locks, then confirms the name still leads to the same
    // file; if the file was replaced in between, the attempt starts over.
    for (int tentativa = 0; tentativa < 8; ++tentativa) {
        bool criado = false;
        HANDLE h = abrir(*nome, GENERIC_READ | GENERIC_WRITE, true, inst, criado);
        if (h == INVALID_HANDLE_VALUE) return falha(erroAbertura(::GetLastError(), *nome, c));
        if (std::string p = problemaArquivo(h, arquivo_, c); !p.empty()) {
            ::CloseHandle(h);
            return falha(p);
        }
        // One byte, so that a check can see the lock without taking it (a read of a byte
        // another handle has locked fails).
        if (criado) {
            // Only a newly created file gets the byte; an existing file is locked as it is.
            DWORD n = 0;
            ::WriteFile(h, "\0", 1, &n, nullptr);
        }
        OVERLAPPED ov{};
        // Locks one byte at offset 0 (ov is zeroed) exclusively, without waiting.
        if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
            DWORD e = ::GetLastError();
            ::CloseHandle(h);
            // ERROR_IO_PENDING is read as the byte being held, as in Arquivo::travar.
            if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING)
                return EstadoTrava::OutraInstancia;
            return falha("Não foi possível travar " + arquivo_ + ": " + win32::textoErro(e) + ".");
        }
        if (!mesmoArquivo(h, *nome)) {
            ::CloseHandle(h);
            continue;
        }
        // The HANDLE is stored in fd_ as intptr_t, and Liberar casts it back.
        fd_ = reinterpret_cast<intptr_t>(h);
        return EstadoTrava::Obtida;
    }
    return falha("O arquivo " + arquivo_ + " foi trocado repetidas vezes durante a abertura.");
}

// Reports the lock's state without taking it or creating the file. It opens read-only with
// OPEN_EXISTING, so a missing file means free.
ExameTrava ExaminarTrava(const std::string& caminhoIni) {
    ExameTrava r;
    Instalacao inst;
    // When localizar fails, r.texto holds the reason and r.situacao keeps its default.
    auto nome = localizar(caminhoIni, inst, r.texto);
    if (!nome) return r;
    r.arquivo = win32::estreito(*nome);
    Confiaveis c = confiaveis(inst);
    bool criado = false;
    HANDLE h = abrir(*nome, GENERIC_READ, false, inst, criado);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND) {
            r.situacao = ExameTrava::Livre;
            r.texto = "livre; cada execução a cria só para os usuários da instalação";
        } else {
            r.texto = erroAbertura(e, *nome, c);
        }
        return r;
    }
    r.texto = problemaArquivo(h, r.arquivo, c);
    if (r.texto.empty()) {
        char b;
        DWORD n = 0;
        // Reading byte 0 fails with ERROR_LOCK_VIOLATION while another handle holds the exclusive
        // lock on it. Every other outcome counts as free, including a 0-byte read of an empty
        // file.
        bool travada =
            !::ReadFile(h, &b, 1, &n, nullptr) && ::GetLastError() == ERROR_LOCK_VIOLATION;
        r.situacao = travada ? ExameTrava::EmUso : ExameTrava::Livre;
        r.texto = travada ? "outra execução da instalação está em andamento" : "livre";
    }
    ::CloseHandle(h);
    return r;
}

}  // namespace tecora
