// Text at the Win32 boundary: the program's strings are UTF-8, the wide ("W") calls take UTF-16.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on
// The program has its own private-profile routines of these names (platform/ini.h).
#undef GetPrivateProfileString
#undef WritePrivateProfileString

#include <cerrno>
#include <string>

namespace tecora::win32 {

inline std::wstring amplo(const std::string& s) {
    if (s.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

inline std::string estreito(const wchar_t* w, size_t tamanho) {
    if (tamanho == 0) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(tamanho), nullptr, 0, nullptr,
                                  nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(tamanho), s.data(), n, nullptr, nullptr);
    return s;
}

inline std::string estreito(const std::wstring& w) { return estreito(w.data(), w.size()); }

// A share that does not answer, or a network path that names nothing.
inline bool erroDeRede(DWORD e) {
    switch (e) {
        case ERROR_REM_NOT_LIST:
        case ERROR_BAD_NETPATH:
        case ERROR_UNEXP_NET_ERR:
        case ERROR_NETNAME_DELETED:
        case ERROR_BAD_DEV_TYPE:
        case ERROR_BAD_NET_NAME:
        case ERROR_NO_NET_OR_BAD_PATH:
        case ERROR_INVALID_NETNAME:
        case ERROR_NO_NETWORK:
        case ERROR_NETWORK_UNREACHABLE:
        case ERROR_HOST_UNREACHABLE:
            return true;
        default:
            return false;
    }
}

// The errno value the rest of the program knows for a Win32 error code.
inline int errnoDe(DWORD e) {
    if (erroDeRede(e)) return ENOENT;
    switch (e) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_INVALID_NAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return EINVAL;
        case ERROR_LOCK_VIOLATION:
            return EAGAIN;
        default:
            return EIO;
    }
}

// The system's own wording of a Win32 error, in UTF-8, without the trailing line break.
inline std::string textoErro(DWORD e) {
    wchar_t* buf = nullptr;
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, e, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string s = n ? estreito(buf, n) : "erro " + std::to_string(e);
    if (buf) ::LocalFree(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace tecora::win32
