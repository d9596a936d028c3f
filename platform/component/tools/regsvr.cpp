// tarvo-regsvr: registers a component library in the per-user class registry, or with -u
// removes it again, by running the library's own registration entry point.
//
//   tarvo-regsvr [-u] /absolute/path/to/library.so
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/component/ComponentLoader.h"

int main(int argc, char** argv) {
    const bool unregister = argc == 3 && std::strcmp(argv[1], "-u") == 0;
    if (argc != 2 && !unregister) {
        std::fprintf(stderr, "usage: %s [-u] LIBRARY\n", argv[0]);
        return 2;
    }
    char real[PATH_MAX];
    const char* given = argv[argc - 1];
    if (realpath(given, real) == nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], given, std::strerror(errno));
        return 1;
    }
    std::string error;
    const component::HRESULT hr = unregister
                                      ? component::CComponentLoader::UnregisterLibrary(real, &error)
                                      : component::CComponentLoader::RegisterLibrary(real, &error);
    if (component::Failed(hr)) {
        std::fprintf(stderr, "%s: %s (0x%08X)\n", argv[0], error.c_str(),
                     static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("%s %s in %s\n", real, unregister ? "unregistered" : "registered",
                component::CClassRegistry::UserFile().c_str());
    return 0;
}
