/*
 * Takes the address of a private function, asks the platform which loaded module holds it, and
 * returns the directory part of that module's file name, or an empty string when a lookup fails.
 */
#include "own_folder.h"

#include "system/sys.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host::lib {

namespace {
void Anchor() {}
}  // namespace

#ifdef _WIN32

std::string OwnFolder() {
    HMODULE module = nullptr;
    // The reference count is left unchanged, so the handle must not be given to FreeLibrary.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&Anchor), &module))
        return "";
    std::wstring name(512, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(module, &name[0], static_cast<DWORD>(name.size()));
        if (n == 0) return "";
        // A cut name makes the call return the whole buffer size, so only a smaller count proves
        // the name complete. The buffer doubles from 512 up to 32768 characters before the search
        // gives up.
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        if (name.size() >= 32768) return "";
        name.resize(name.size() * 2);
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return "";
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), &utf8[0], bytes, nullptr, nullptr);
    return host::sys::DirName(utf8);
}

#else

std::string OwnFolder() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&Anchor), &info) == 0 || info.dli_fname == nullptr) return "";
    std::string path = info.dli_fname;
    // A program linked statically with the library names itself here.
    if (path.find('/') == std::string::npos) return host::sys::ExecutableDir();
    return host::sys::DirName(path);
}

#endif

}  // namespace host::lib
